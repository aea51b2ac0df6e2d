#include "usb/win32hidplatform.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "usb/win32calls.h"

namespace usb {

namespace {

// Room for a USB string descriptor's text (at most 126 UTF-16 units) and a terminator: 256 bytes.
constexpr std::size_t kProductStringChars = 128;
// A unit takes an output report within a few of its 1 ms polling intervals; a write that has not
// gone out after this long never will.
constexpr std::chrono::milliseconds kWriteTimeLimit{1000};
// How long a cancelled transfer may take to come back from the driver.
constexpr DWORD kCancelWaitMs = 1000;

// INFINITE would wait for ever; a limit never does.
DWORD waitMilliseconds(std::chrono::milliseconds limit) {
    return static_cast<DWORD>(
        std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1));
}

std::optional<std::string> utf8FromWide(const std::wstring& wide) {
    try {
        const std::u8string text = std::filesystem::path(wide).u8string();
        return std::string(text.begin(), text.end());
    } catch (const std::exception&) {
        return std::nullopt;  // not valid UTF-16 (a lone surrogate)
    }
}

std::optional<std::wstring> wideFromUtf8(const std::string& text) {
    try {
        return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
    } catch (const std::exception&) {
        return std::nullopt;  // not valid UTF-8
    }
}

OpenError openErrorFrom(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
            return OpenError::PermissionDenied;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DEVICE_NOT_CONNECTED:
            return OpenError::NotFound;
        default:
            return OpenError::Other;
    }
}

// The device-information set of one enumeration, released however the enumeration ends.
class DeviceInfoSet {
  public:
    explicit DeviceInfoSet(const GUID& hidClass)
        : m_set(winapi::SetupDiGetClassDevsW(&hidClass, nullptr, nullptr,
                                             DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {}
    ~DeviceInfoSet() {
        if (valid()) winapi::SetupDiDestroyDeviceInfoList(m_set);
    }
    DeviceInfoSet(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;

    bool valid() const { return m_set != INVALID_HANDLE_VALUE; }
    HDEVINFO get() const { return m_set; }

  private:
    HDEVINFO m_set;
};

// The device path of one enumerated interface.
std::optional<std::string> interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData) {
    // The first call only reports the size of the detail record.
    DWORD needed = 0;
    winapi::SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return std::nullopt;
    // DWORD storage keeps the record aligned; the spare zeros behind it end the path whatever
    // the call writes.
    std::vector<DWORD> storage(needed / sizeof(DWORD) + 2, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!winapi::SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, needed, nullptr,
                                                  nullptr)) {
        return std::nullopt;
    }
    const std::wstring path(detail->DevicePath);
    if (path.empty()) return std::nullopt;
    return utf8FromWide(path);
}

// One transfer's OVERLAPPED record and its data. Windows writes into both until the transfer
// has come back, so they live on the heap, apart from the device.
struct Transfer {
    OVERLAPPED overlapped{};
    std::vector<std::uint8_t> data;
};

enum class TransferOutcome { Done, TimedOut, Failed };

class Win32HidDevice : public HidDevice {
  public:
    Win32HidDevice(HANDLE handle, HANDLE event)
        : m_handle(handle), m_event(event), m_transfer(std::make_unique<Transfer>()) {}
    ~Win32HidDevice() override {
        winapi::CloseHandle(m_handle);
        winapi::CloseHandle(m_event);
        // A transfer that never came back may still be written into: its memory is given up
        // rather than freed under the driver's hands.
        if (m_stuck) static_cast<void>(m_transfer.release());
    }
    Win32HidDevice(const Win32HidDevice&) = delete;
    Win32HidDevice& operator=(const Win32HidDevice&) = delete;

    std::optional<UsbIds> ids() override {
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof(attributes);
        if (!winapi::HidD_GetAttributes(m_handle, &attributes)) return std::nullopt;
        return UsbIds{attributes.VendorID, attributes.ProductID};
    }

    std::optional<std::u16string> productString() override {
        std::array<WCHAR, kProductStringChars> buffer{};
        if (!winapi::HidD_GetProductString(m_handle, buffer.data(),
                                           static_cast<ULONG>(sizeof(buffer)))) {
            return std::nullopt;
        }
        // A string that fills the buffer comes without a terminator.
        const auto end = std::find(buffer.begin(), buffer.end() - 1, WCHAR{0});
        return std::u16string(buffer.begin(), end);
    }

    std::optional<ReportLengths> reportLengths() override {
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        if (!winapi::HidD_GetPreparsedData(m_handle, &preparsed)) return std::nullopt;
        HIDP_CAPS caps{};
        const NTSTATUS status = winapi::HidP_GetCaps(preparsed, &caps);
        winapi::HidD_FreePreparsedData(preparsed);
        if (status != HIDP_STATUS_SUCCESS) return std::nullopt;
        m_lengths = {caps.InputReportByteLength, caps.OutputReportByteLength};
        return m_lengths;
    }

    bool write(std::span<const std::uint8_t> report) override {
        if (report.empty() || m_stuck) return false;
        // Windows takes exactly the output report length; a shorter report is padded with zeros.
        const std::size_t length =
            std::max(report.size(), static_cast<std::size_t>(std::max(m_lengths.output, 0)));
        std::vector<std::uint8_t>& data = startTransfer(length);
        std::copy(report.begin(), report.end(), data.begin());
        const BOOL started = winapi::WriteFile(m_handle, data.data(), static_cast<DWORD>(length),
                                               nullptr, &m_transfer->overlapped);
        if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
        DWORD written = 0;
        return finish(waitMilliseconds(kWriteTimeLimit), &written) == TransferOutcome::Done &&
               written == length;
    }

    ReadResult read(std::span<std::uint8_t> buffer, std::chrono::milliseconds limit) override {
        if (m_stuck) return {ReadStatus::Failed, 0};
        // Windows delivers the report ID byte first and wants room for the whole input report.
        const std::size_t length =
            std::max(buffer.size() + 1, static_cast<std::size_t>(std::max(m_lengths.input, 0)));
        std::vector<std::uint8_t>& data = startTransfer(length);
        const BOOL started = winapi::ReadFile(m_handle, data.data(), static_cast<DWORD>(length),
                                              nullptr, &m_transfer->overlapped);
        if (!started && ::GetLastError() != ERROR_IO_PENDING) return {ReadStatus::Failed, 0};
        DWORD got = 0;
        switch (finish(waitMilliseconds(limit), &got)) {
            case TransferOutcome::Done:
                break;
            case TransferOutcome::TimedOut:
                return {ReadStatus::Timeout, 0};
            case TransferOutcome::Failed:
                return {ReadStatus::Failed, 0};
        }
        const std::size_t payload = std::min<std::size_t>(got > 0 ? got - 1 : 0, buffer.size());
        std::copy_n(data.begin() + 1, payload, buffer.begin());
        return {ReadStatus::Ok, static_cast<int>(payload)};
    }

  private:
    std::vector<std::uint8_t>& startTransfer(std::size_t length) {
        m_transfer->overlapped = OVERLAPPED{};
        m_transfer->overlapped.hEvent = m_event;
        m_transfer->data.assign(length, 0);
        return m_transfer->data;
    }

    // Waits for the transfer in flight; when the limit passes, cancels it and waits until it has
    // come back, so its memory is free again before the next one starts.
    TransferOutcome finish(DWORD limitMs, DWORD* bytes) {
        OVERLAPPED* overlapped = &m_transfer->overlapped;
        const DWORD waited = winapi::WaitForSingleObject(m_event, limitMs);
        if (waited == WAIT_OBJECT_0) {
            return winapi::GetOverlappedResult(m_handle, overlapped, bytes, FALSE)
                       ? TransferOutcome::Done
                       : TransferOutcome::Failed;
        }
        winapi::CancelIo(m_handle);
        if (winapi::WaitForSingleObject(m_event, kCancelWaitMs) != WAIT_OBJECT_0) {
            m_stuck = true;
            return TransferOutcome::Failed;
        }
        // A report that arrived while the wait ended is a reply like any other.
        if (winapi::GetOverlappedResult(m_handle, overlapped, bytes, FALSE)) {
            return TransferOutcome::Done;
        }
        return waited == WAIT_TIMEOUT && ::GetLastError() == ERROR_OPERATION_ABORTED
                   ? TransferOutcome::TimedOut
                   : TransferOutcome::Failed;
    }

    HANDLE m_handle;
    HANDLE m_event;  // manual reset; ReadFile and WriteFile clear it when they start
    std::unique_ptr<Transfer> m_transfer;
    ReportLengths m_lengths;
    bool m_stuck = false;  // a cancelled transfer never came back: the handle is unusable
};

}  // namespace

std::vector<std::string> Win32HidPlatform::enumerate() {
    GUID hidClass{};
    winapi::HidD_GetHidGuid(&hidClass);
    const DeviceInfoSet set(hidClass);
    std::vector<std::string> paths;
    if (!set.valid()) return paths;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof(interfaceData);
        // Failure is the end of the list (ERROR_NO_MORE_ITEMS) or of what can be listed.
        if (!winapi::SetupDiEnumDeviceInterfaces(set.get(), nullptr, &hidClass, index,
                                                 &interfaceData)) {
            break;
        }
        if (auto path = interfacePath(set.get(), interfaceData)) paths.push_back(std::move(*path));
    }
    return paths;
}

std::unique_ptr<HidDevice> Win32HidPlatform::open(const std::string& path, OpenError* error) {
    const std::optional<std::wstring> widePath = wideFromUtf8(path);
    if (!widePath) {
        if (error) *error = OpenError::NotFound;
        return nullptr;
    }
    HANDLE handle = winapi::CreateFileW(widePath->c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error) *error = openErrorFrom(::GetLastError());
        return nullptr;
    }
    HANDLE event = winapi::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        winapi::CloseHandle(handle);
        if (error) *error = OpenError::Other;
        return nullptr;
    }
    auto device = std::make_unique<Win32HidDevice>(handle, event);
    device->reportLengths();  // every read needs the input report length
    if (error) *error = OpenError::None;
    return device;
}

}  // namespace usb
