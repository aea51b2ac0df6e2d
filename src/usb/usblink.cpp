#include "usb/usblink.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace usb {

namespace {

// Model prefixes of the product string, tested in this order, exact and case-sensitive.
constexpr std::array<std::string_view, 5> kModelPrefixes = {"TARN", "KIPE", "QUOR", "VELD", "RUSK"};
// A command fills at most 64 payload places, whatever the report length.
constexpr std::size_t kMaxCommandBytes = 64;
// The product string arrives in a 256-byte buffer: 127 UTF-16 units and the terminator.
constexpr std::size_t kProductStringUnits = 127;
// A unit flooding input reports must not keep the drain going for ever.
constexpr int kMaxStaleReports = 256;

bool isUnitIds(const UsbIds& ids) {
    return ids.vendorId == UsbLink::kVendorId && ids.productId == UsbLink::kProductId;
}

// One character per UTF-16 unit: its low byte, up to the first unit whose low byte is zero.
std::string narrowProductString(const std::u16string& product) {
    std::string name;
    for (std::size_t i = 0; i < product.size() && i < kProductStringUnits; ++i) {
        const auto low = static_cast<unsigned char>(product[i] & 0xFF);
        if (low == 0) break;
        name.push_back(static_cast<char>(low));
    }
    return name;
}

bool hasModelPrefix(const std::string& name) {
    if (name.size() < 4) return false;
    const std::string_view head(name.data(), 4);
    return std::find(kModelPrefixes.begin(), kModelPrefixes.end(), head) != kModelPrefixes.end();
}

// The command text is UTF-8; the unit takes single bytes. Code points up to U+00FF go as their
// Latin-1 byte, anything else (and any malformed sequence) as '?'.
std::vector<std::uint8_t> latin1Bytes(const std::string& text, std::size_t limit) {
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    while (i < text.size() && bytes.size() < limit) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        std::uint32_t cp = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            bytes.push_back('?');
            ++i;
            continue;
        }
        bool valid = i + static_cast<std::size_t>(extra) < text.size();
        std::size_t used = 1;
        for (int k = 0; valid && k < extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + used]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (next & 0x3F);
            ++used;
        }
        // Overlong forms (a character written in more bytes than it needs) are malformed, not a
        // way to smuggle in a byte.
        constexpr std::uint32_t kShortestForm[] = {0, 0x80, 0x800, 0x10000};
        if (valid && cp < kShortestForm[extra]) valid = false;
        bytes.push_back(valid && cp <= 0xFF ? static_cast<std::uint8_t>(cp) : '?');
        i += valid ? used : 1;
    }
    return bytes;
}

}  // namespace

UsbLink::UsbLink(HidPlatform& platform, UnitListView& view)
    : m_platform(platform), m_view(view), m_unitHandles(1), m_unitPaths(1) {}

UsbLink::~UsbLink() = default;

void UsbLink::FindTheHid() {
    // The previous discovery's handles close before anything is opened again.
    m_hidHandle = nullptr;
    m_unitHandles.clear();
    m_unitHandles.resize(1);
    m_unitLocks.clear();
    m_unitPaths.assign(1, std::string());
    m_unitCount = 0;
    m_deviceDetected = false;

    m_view.clearUnits();
    for (const HidInterfaceInfo& info : m_platform.enumerateInterfaces()) {
        std::string devicename;
        m_devicePathName = info.path;
        OpenError error = OpenError::None;
        std::unique_ptr<HidDevice> device = m_platform.open(info.path, &error);
        if (!device) {
            if (error == OpenError::PermissionDenied && info.ids && isUnitIds(*info.ids)) {
                m_view.accessDenied(info.path);
            }
            m_view.setUnitEditText(devicename);
            continue;
        }
        const std::optional<UsbIds> ids = device->ids();
        if (const auto product = device->productString()) {
            devicename = narrowProductString(*product);
        }
        const bool isUnit = ids && isUnitIds(*ids) && hasModelPrefix(devicename);
        if (isUnit && m_unitCount < kMaxUnits && lockUnit(info.path)) {
            ++m_unitCount;
            m_view.addUnit(devicename);
            m_unitHandles.push_back(std::move(device));
            m_unitPaths.push_back(info.path);
        }
        // Anything not kept in the table closes here.
        device.reset();
        m_view.setUnitEditText(devicename);
    }

    if (m_unitCount > 0) {
        m_deviceDetected = true;
        m_hidHandle = m_unitHandles[1].get();
        m_devicePathName = m_unitPaths[1];
        GetDeviceCapabilities();
    }
    m_view.setUnitsConnected(std::to_string(m_unitCount));
}

// A unit another program holds is left to it, and the view says who holds it.
bool UsbLink::lockUnit(const std::string& path) {
    UnitLock::Attempt attempt = UnitLock::acquire(path);
    if (attempt.busy) {
        m_view.unitBusy(path, describeHolder(*attempt.busy));
        return false;
    }
    m_unitLocks.push_back(std::move(attempt.lock));
    return true;
}

void UsbLink::releaseUnitsExcept(int k) {
    for (int j = 1; j <= m_unitCount; ++j) {
        if (j == k) continue;
        const auto index = static_cast<std::size_t>(j);
        if (m_hidHandle == m_unitHandles[index].get()) m_hidHandle = nullptr;
        m_unitHandles[index].reset();
        // Discovery takes one lock per kept unit, in the units' order.
        if (index - 1 < m_unitLocks.size()) m_unitLocks[index - 1] = UnitLock();
    }
}

void UsbLink::chooseUnit(int UnitCounter) {
    m_unitCounter = UnitCounter;
    if (UnitCounter < 1 || UnitCounter > m_unitCount) {
        m_hidHandle = nullptr;
        return;
    }
    const auto k = static_cast<std::size_t>(UnitCounter);
    m_hidHandle = m_unitHandles[k].get();
    m_devicePathName = m_unitPaths[k];
}

const std::string& UsbLink::UnitPath(int k) const {
    static const std::string kNone;
    if (k < 1 || k > m_unitCount) return kNone;
    return m_unitPaths[static_cast<std::size_t>(k)];
}

bool UsbLink::GetDeviceCapabilities() {
    if (!m_hidHandle) return false;
    const std::optional<ReportLengths> lengths = m_hidHandle->reportLengths();
    if (!lengths) return false;  // the unit is gone: the previous lengths stay
    m_caps = *lengths;
    return true;
}

ExchangeResult UsbLink::SendCommand(const std::string& command, std::string& Data) {
    if (!m_usbChosen) return ExchangeResult::Skipped;
    return ReadWriteUSB(command, Data);
}

ExchangeResult UsbLink::ReadWriteUSB(const std::string& command, std::string& Data) {
    if (!m_deviceDetected) return ExchangeResult::Skipped;
    GetDeviceCapabilities();
    // Never-filled capabilities give no report size to work with.
    if (m_caps.input <= 0 || m_caps.output <= 0) return ExchangeResult::Skipped;
    if (!WriteReport(command)) {
        Data.assign(static_cast<std::size_t>(m_caps.input - 1), '\0');
        return ExchangeResult::Failed;
    }
    return ReadReport(Data);
}

bool UsbLink::WriteReport(const std::string& command) {
    if (!m_hidHandle || m_caps.output <= 0) return false;
    const auto length = static_cast<std::size_t>(m_caps.output);
    std::vector<std::uint8_t> report(length, 0);  // byte 0: report ID 0
    const auto payload = latin1Bytes(command, std::min(kMaxCommandBytes, length - 1));
    std::copy(payload.begin(), payload.end(), report.begin() + 1);

    // A late answer to an earlier command would otherwise be taken as the reply to this one,
    // and every later reply would belong to the command before it.
    std::vector<std::uint8_t> stale(m_caps.input > 1 ? static_cast<std::size_t>(m_caps.input) : 64);
    for (int i = 0; i < kMaxStaleReports; ++i) {
        if (m_hidHandle->read(stale, std::chrono::milliseconds(0)).status != ReadStatus::Ok) break;
        m_silentUnits.erase(m_devicePathName);  // a late answer: the unit is alive after all
    }
    return m_hidHandle->write(report);
}

ExchangeResult UsbLink::ReadReport(std::string& reply) {
    reply.clear();
    if (!m_hidHandle || m_caps.input <= 0) return ExchangeResult::Skipped;
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(m_caps.input - 1), 0);
    const bool silent = m_silentUnits.contains(m_devicePathName);
    const ReadResult result = m_hidHandle->read(
        payload, silent ? std::min(m_replyLimit, kSilentUnitLimit) : m_replyLimit);
    if (result.status == ReadStatus::Ok) {
        m_silentUnits.erase(m_devicePathName);
    } else {
        std::fill(payload.begin(), payload.end(), 0);
        if (result.status == ReadStatus::Timeout) m_silentUnits.insert(m_devicePathName);
    }
    reply.assign(payload.begin(), payload.end());
    switch (result.status) {
        case ReadStatus::Ok:
            return ExchangeResult::Performed;
        case ReadStatus::Timeout:
            return ExchangeResult::NoAnswer;
        case ReadStatus::Failed:
            break;
    }
    return ExchangeResult::Failed;
}

}  // namespace usb
