/*
 * Simulates the Windows HID, device setup and overlapped I/O calls on a clock that moves only when
 * code waits. WriteFile queues a prepared answer with a due time, ReadFile takes a report that is
 * due or stays pending, WaitForSingleObject advances the clock until something happens, and
 * GetOverlappedResult collects the outcome. All of it shares one global state without locking, so
 * calls must not overlap between threads. Misuse of the calls is noted as a violation for the test
 * to inspect.
 */
#include "tests/usb/fakewin32.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "usb/win32calls.h"

namespace fakewin32 {

namespace {

// {4D1E55B2-F16F-11CF-88CB-001111000030}, the HID interface class.
constexpr GUID kHidClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// A report on its way: it can be read once the clock has reached its time.
struct Arrival {
    std::uint64_t at;
    Bytes report;
};

// A transfer is active from its start until GetOverlappedResult collects it, and done once it has
// an outcome. Active but not done means in flight, when its buffer and OVERLAPPED record must stay
// alive. Writes leave buffer null.
struct Transfer {
    bool active = false;  // started and its result not yet collected
    bool done = false;
    bool isRead = false;
    OVERLAPPED* overlapped = nullptr;
    std::uint8_t* buffer = nullptr;
    DWORD length = 0;
    DWORD error = 0;
    DWORD bytes = 0;
};

struct Device {
    std::size_t index;
    Transfer transfer;
};

struct State {
    std::vector<Interface> interfaces;
    // Keyed by interface, not by handle, so an answer still on its way outlives the handle that
    // asked for it.
    std::map<std::size_t, std::deque<Arrival>> arrivals;  // per interface, in order
    std::map<HANDLE, Device> devices;
    std::map<HANDLE, bool> events;  // signalled or not
    int sets = 0;
    int preparsed = 0;
    std::uintptr_t nextHandle = 0x1000;
    std::uint64_t now = 0;  // the fake's clock in milliseconds
    std::vector<std::string> violations;
};

State g;

// Numbers are not reused until reset, so a handle used after closing is recognised as unknown
// instead of matching a newer one.
HANDLE newHandle() {
    g.nextHandle += 4;
    return reinterpret_cast<HANDLE>(g.nextHandle);
}

void violation(std::string what) {
    g.violations.push_back(std::move(what));
}

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

Device* deviceOf(HANDLE handle) {
    const auto it = g.devices.find(handle);
    if (it == g.devices.end()) {
        violation("unknown device handle");
        return nullptr;
    }
    return &it->second;
}

Interface& interfaceOf(const Device& device) {
    return g.interfaces.at(device.index);
}

// The device behind a handle while its unit is plugged in; otherwise nullptr, with the error
// Windows gives.
Device* pluggedDevice(HANDLE handle) {
    Device* device = deviceOf(handle);
    if (!device) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (interfaceOf(*device).gone) {
        ::SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return nullptr;
    }
    return device;
}

void signal(const Transfer& transfer) {
    if (transfer.overlapped) g.events[transfer.overlapped->hEvent] = true;
}

// The outcome is stored before the event is signalled, so whoever sees the event finds a finished
// transfer.
void complete(Transfer& transfer, DWORD error, DWORD bytes) {
    transfer.done = true;
    transfer.error = error;
    transfer.bytes = bytes;
    signal(transfer);
}

// The report that has arrived by the fake's clock, if any.
bool takeArrived(Device& device, Bytes* report) {
    Interface& itf = interfaceOf(device);
    // Reports in the waiting queue have no due time and go ahead of the timed ones.
    if (!itf.waiting.empty()) {
        *report = itf.waiting.front();
        itf.waiting.pop_front();
        return true;
    }
    auto& arriving = g.arrivals[device.index];
    if (!arriving.empty() && arriving.front().at <= g.now) {
        *report = arriving.front().report;
        arriving.pop_front();
        return true;
    }
    return false;
}

// The shorter length wins: a 3-byte report in a 65-byte buffer completes with 3 bytes and leaves
// the rest of the buffer untouched.
void deliver(Transfer& transfer, const Bytes& report) {
    const DWORD n = std::min<DWORD>(transfer.length, static_cast<DWORD>(report.size()));
    std::copy_n(report.begin(), n, transfer.buffer);
    complete(transfer, 0, n);
}

// Lets the clock run for up to ms while a read waits; true when the read completed.
bool runRead(Device& device, DWORD ms) {
    Interface& itf = interfaceOf(device);
    Transfer& transfer = device.transfer;
    auto& arriving = g.arrivals[device.index];
    const auto unplugAt = static_cast<std::uint64_t>(itf.unplugAtMs);
    // The unplugging wins only if it falls inside the wait and strictly before the next report. At
    // time 100 with a 50 ms wait, unplugging at 120 beats a report due at 130, but a report due at
    // 120 is still delivered. A negative unplugAtMs means no unplugging, so the converted value is
    // not used then.
    const bool unplugsFirst = itf.unplugAtMs >= 0 && unplugAt <= g.now + ms &&
                              (arriving.empty() || arriving.front().at > unplugAt);
    if (unplugsFirst) {
        // The maximum keeps the clock from running backwards when the moment has already passed.
        g.now = std::max(g.now, unplugAt);
        itf.gone = true;
        complete(transfer, ERROR_DEVICE_NOT_CONNECTED, 0);
        return true;
    }
    if (!arriving.empty() && arriving.front().at <= g.now + ms) {
        // The clock moves first, because takeArrived hands out a timed report only once it is due.
        g.now = std::max(g.now, arriving.front().at);
        Bytes report;
        takeArrived(device, &report);
        deliver(transfer, report);
        return true;
    }
    g.now += ms;
    return false;
}

// A wait names only an event, so the transfer it belongs to is found through the event in its
// OVERLAPPED record.
Device* deviceWaitingOn(HANDLE event) {
    for (auto& [handle, device] : g.devices) {
        const Transfer& t = device.transfer;
        if (t.active && !t.done && t.overlapped && t.overlapped->hEvent == event) return &device;
    }
    return nullptr;
}

// Registers the transfer as in flight; TRUE means started, not finished. Each handle has room for
// one transfer, so a second is refused while the first is in flight, but one that is done may be
// replaced even if nobody collected it.
BOOL startTransfer(Device& device, LPOVERLAPPED overlapped, std::uint8_t* buffer, DWORD length,
                   bool isRead) {
    if (!overlapped) {
        violation("a transfer without an OVERLAPPED record on an overlapped handle");
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (device.transfer.active && !device.transfer.done) {
        violation("a second transfer while one is in flight");
        return fail(ERROR_INVALID_PARAMETER);
    }
    // ReadFile and WriteFile clear the event when they start.
    g.events[overlapped->hEvent] = false;
    device.transfer = Transfer{true, false, isRead, overlapped, buffer, length, 0, 0};
    return TRUE;
}

}  // namespace

std::vector<Interface>& interfaces() {
    return g.interfaces;
}

void reset() {
    g = State{};
}

// Devices and events are counted together, so an event left open shows up as well as a device.
int openHandles() {
    return static_cast<int>(g.devices.size() + g.events.size());
}

int openSets() {
    return g.sets;
}

int heldPreparsed() {
    return g.preparsed;
}

std::vector<std::string>& violations() {
    return g.violations;
}

}  // namespace fakewin32

using namespace fakewin32;

namespace usb::winapi {

void HidD_GetHidGuid(GUID* guid) {
    *guid = kHidClass;
}

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags) {
    if (!classGuid || !IsEqualGUID(*classGuid, kHidClass) || enumerator || parent ||
        flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {
        violation("SetupDiGetClassDevsW: not the present HID interfaces");
    }
    // Sets are only counted, not remembered by handle. Each needs its SetupDiDestroyDeviceInfoList
    // to bring the count back to zero.
    ++g.sets;
    return newHandle();
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO, PSP_DEVINFO_DATA deviceInfo, const GUID* classGuid,
                                 DWORD index, PSP_DEVICE_INTERFACE_DATA interfaceData) {
    if (deviceInfo || !classGuid || !IsEqualGUID(*classGuid, kHidClass)) {
        violation("SetupDiEnumDeviceInterfaces: not the HID class");
    }
    // The caller must fill in cbSize before the call, as Windows demands of these versioned
    // records.
    if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return fail(ERROR_INVALID_USER_BUFFER);
    }
    // This error is the normal end of the caller's loop over indices.
    if (index >= g.interfaces.size()) return fail(ERROR_NO_MORE_ITEMS);
    interfaceData->InterfaceClassGuid = kHidClass;
    interfaceData->Flags = SPINT_ACTIVE;
    // Carries the interface to the detail call. The offset of one keeps zero free, so a zeroed
    // record that was not enumerated makes the lookup there throw.
    interfaceData->Reserved = index + 1;
    return TRUE;
}

// Meant to be called twice: first without a buffer to learn the size, then with one that large.
// The size covers the header and the terminated path, so a path of 10 characters needs 4 + 11 * 2
// = 26 bytes.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA) {
    const std::wstring& path = g.interfaces.at(interfaceData->Reserved - 1).path;
    const DWORD needed =
        static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                           (path.size() + 1) * sizeof(WCHAR));
    if (requiredSize) *requiredSize = needed;
    if (!detail || detailSize < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
    // cbSize is the size of the fixed structure, not of the larger buffer allocated for it.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        return fail(ERROR_INVALID_USER_BUFFER);
    }
    std::copy(path.begin(), path.end(), detail->DevicePath);
    detail->DevicePath[path.size()] = L'\0';
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO) {
    --g.sets;
    return TRUE;
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                   DWORD disposition, DWORD flags, HANDLE) {
    for (std::size_t i = 0; i < g.interfaces.size(); ++i) {
        Interface& itf = g.interfaces[i];
        if (itf.path != path) continue;
        // The open parameters are recorded before any failure, so a test can check them for a
        // refused open too.
        itf.access = access;
        itf.share = share;
        itf.disposition = disposition;
        itf.flags = flags;
        if (itf.openError != 0) {
            ::SetLastError(itf.openError);
            return INVALID_HANDLE_VALUE;
        }
        if (itf.gone) {
            ::SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        HANDLE handle = newHandle();
        g.devices.emplace(handle, Device{i, Transfer{}});
        return handle;
    }
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL CloseHandle(HANDLE handle) {
    if (const auto it = g.devices.find(handle); it != g.devices.end()) {
        // An in-flight transfer would still refer to the caller's memory, so it has to be finished
        // or cancelled before its handle closes.
        if (it->second.transfer.active && !it->second.transfer.done) {
            violation("a handle closed under a transfer in flight");
        }
        g.devices.erase(it);
        return TRUE;
    }
    if (g.events.erase(handle) == 1) return TRUE;
    violation("CloseHandle of an unknown handle");
    return fail(ERROR_INVALID_HANDLE);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) {
    // An automatic event would be cleared by the wait that saw it, and a later look at the same
    // record would find it unsignalled.
    if (!manualReset) violation("an overlapped record's event must reset manually");
    HANDLE handle = newHandle();
    g.events[handle] = initialState != FALSE;
    return handle;
}

BOOLEAN HidD_GetAttributes(HANDLE handle, PHIDD_ATTRIBUTES attributes) {
    Device* device = pluggedDevice(handle);
    if (!device) return FALSE;
    if (attributes->Size != sizeof(HIDD_ATTRIBUTES)) return FALSE;
    attributes->VendorID = interfaceOf(*device).vendorId;
    attributes->ProductID = interfaceOf(*device).productId;
    attributes->VersionNumber = 0x0100;
    return TRUE;
}

BOOLEAN HidD_GetProductString(HANDLE handle, PVOID buffer, ULONG bufferBytes) {
    Device* device = deviceOf(handle);
    if (!device) return FALSE;
    const Interface& itf = interfaceOf(*device);
    if (itf.gone || !itf.hasProduct) return FALSE;
    // Fills the buffer as far as it goes; a string that fills it has no terminator.
    auto* out = static_cast<WCHAR*>(buffer);
    // Room is in characters: 8 bytes hold 4, so a longer product name is cut to 4 with no
    // terminator.
    const std::size_t room = bufferBytes / sizeof(WCHAR);
    const std::size_t n = std::min(room, itf.product.size());
    std::copy_n(itf.product.begin(), n, out);
    if (n < room) out[n] = L'\0';
    return TRUE;
}

// The opaque data is just the interface index on the heap. HidP_GetCaps reads it back without a
// handle, and HidD_FreePreparsedData must release it exactly once.
BOOLEAN HidD_GetPreparsedData(HANDLE handle, PHIDP_PREPARSED_DATA* preparsed) {
    Device* device = pluggedDevice(handle);
    if (!device) return FALSE;
    ++g.preparsed;
    *preparsed = reinterpret_cast<PHIDP_PREPARSED_DATA>(new std::size_t(device->index));
    return TRUE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS caps) {
    const Interface& itf = g.interfaces.at(*reinterpret_cast<std::size_t*>(preparsed));
    *caps = HIDP_CAPS{};
    caps->UsagePage = 0xFF00;
    caps->InputReportByteLength = itf.inputLength;
    caps->OutputReportByteLength = itf.outputLength;
    return HIDP_STATUS_SUCCESS;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsed) {
    --g.preparsed;
    delete reinterpret_cast<std::size_t*>(preparsed);
    return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID data, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped) {
    Device* device = pluggedDevice(handle);
    if (!device) return FALSE;
    Interface& itf = interfaceOf(*device);
    // The length must match the output report exactly; a shorter or longer buffer is refused
    // before a transfer starts.
    if (bytes != itf.outputLength) return fail(ERROR_INVALID_USER_BUFFER);
    if (!startTransfer(*device, overlapped, nullptr, bytes, false)) return FALSE;
    const auto* first = static_cast<const std::uint8_t*>(data);
    // A hanging write stays in flight and is not recorded in writes. No wait completes it, so the
    // caller has to cancel it.
    if (itf.writeHangs) return fail(ERROR_IO_PENDING);
    itf.writes.emplace_back(first, first + bytes);
    if (!itf.answers.empty()) {
        // The delay counts from the write: sent at 40 with a delay of 30, the answer is due at 70.
        g.arrivals[device->index].push_back({g.now + itf.answerDelayMs, itf.answers.front()});
        itf.answers.pop_front();
    }
    // The write is finished here, with its event signalled, yet its result can still be collected.
    complete(device->transfer, 0, bytes);
    if (written) *written = bytes;
    return TRUE;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped) {
    Device* device = pluggedDevice(handle);
    if (!device) return FALSE;
    Interface& itf = interfaceOf(*device);
    if (bytes < itf.inputLength) {
        violation("a read buffer shorter than the input report");
        return fail(ERROR_INVALID_USER_BUFFER);
    }
    if (!startTransfer(*device, overlapped, static_cast<std::uint8_t*>(buffer), bytes, true)) {
        return FALSE;
    }
    Bytes report;
    // ERROR_IO_PENDING is no failure: the read stays in flight, and a later wait or cancel
    // completes it.
    if (!takeArrived(*device, &report)) return fail(ERROR_IO_PENDING);
    deliver(device->transfer, report);
    if (read) *read = device->transfer.bytes;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE event, DWORD milliseconds) {
    const auto it = g.events.find(event);
    if (it == g.events.end()) {
        violation("a wait on an unknown handle");
        ::SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // An event already signalled costs no time and stays signalled until the next transfer on it
    // starts.
    if (it->second) return WAIT_OBJECT_0;
    // An endless wait is refused, since there is no amount by which the clock could advance.
    if (milliseconds == INFINITE) {
        violation("a wait for ever");
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Device* device = deviceWaitingOn(event);
    if (device && device->transfer.isRead) {
        interfaceOf(*device).readWaits.push_back(milliseconds);
        if (runRead(*device, milliseconds)) return WAIT_OBJECT_0;
        return WAIT_TIMEOUT;
    }
    // No pending read uses this event, for instance because a write hangs, so the whole time
    // passes with nothing to show.
    g.now += milliseconds;
    return WAIT_TIMEOUT;
}

BOOL CancelIo(HANDLE handle) {
    Device* device = deviceOf(handle);
    if (!device) return fail(ERROR_INVALID_HANDLE);
    Interface& itf = interfaceOf(*device);
    ++itf.cancels;
    Transfer& transfer = device->transfer;
    // TRUE says only that the cancel was accepted. With ignoresCancel set, the transfer remains in
    // flight afterwards.
    if (!transfer.active || transfer.done || itf.ignoresCancel) return TRUE;
    auto& arriving = g.arrivals[device->index];
    // Plays the race in which a report comes in just as the read is cancelled: the read succeeds
    // with the next report, even one not yet due.
    if (transfer.isRead && itf.answerAsCancelled && !arriving.empty()) {
        deliver(transfer, arriving.front().report);
        // Removed only after delivery, because deliver works on a reference to this entry.
        arriving.pop_front();
        return TRUE;
    }
    // A cancelled transfer still has to be collected; GetOverlappedResult then fails with this
    // error.
    complete(transfer, ERROR_OPERATION_ABORTED, 0);
    return TRUE;
}

BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait) {
    Device* device = deviceOf(handle);
    if (!device) return fail(ERROR_INVALID_HANDLE);
    Transfer& transfer = device->transfer;
    if (!transfer.active || transfer.overlapped != overlapped) {
        violation("GetOverlappedResult for no transfer of this handle");
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (!transfer.done) {
        // Nothing could end the transfer during this call, as only waits and cancels complete
        // pending ones.
        if (wait) violation("GetOverlappedResult waiting for a transfer that never ends");
        return fail(ERROR_IO_INCOMPLETE);
    }
    // Cleared before the error is looked at, so a failed transfer counts as collected too. Asking
    // again for the same transfer is then a violation.
    transfer.active = false;
    *bytes = transfer.bytes;
    if (transfer.error != 0) return fail(transfer.error);
    return TRUE;
}

}  // namespace usb::winapi
