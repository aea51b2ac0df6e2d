/*
 * Passes arguments straight through to the global Windows function of the same name and returns
 * its result, keeping no state and checking nothing. The leading :: is essential: an unqualified
 * name would find the wrapper in this namespace, giving endless recursion or an ambiguous call.
 * Nothing runs between the Windows call and the return, so a caller can still read the thread's
 * last-error value afterwards.
 */
#include "usb/win32calls.h"

namespace usb::winapi {

void HidD_GetHidGuid(GUID* guid) {
    ::HidD_GetHidGuid(guid);
}

// Failure is INVALID_HANDLE_VALUE, not null; a valid set must go back through
// SetupDiDestroyDeviceInfoList.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags) {
    return ::SetupDiGetClassDevsW(classGuid, enumerator, parent, flags);
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo, const GUID* classGuid,
                                 DWORD index, PSP_DEVICE_INTERFACE_DATA interfaceData) {
    return ::SetupDiEnumDeviceInterfaces(set, deviceInfo, classGuid, index, interfaceData);
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfo) {
    return ::SetupDiGetDeviceInterfaceDetailW(set, interfaceData, detail, detailSize, requiredSize,
                                              deviceInfo);
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    return ::SetupDiDestroyDeviceInfoList(set);
}

// Fails with INVALID_HANDLE_VALUE, whereas CreateEventW fails with null, so the two results need
// different tests.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile) {
    return ::CreateFileW(path, access, share, security, disposition, flags, templateFile);
}

BOOL CloseHandle(HANDLE handle) {
    return ::CloseHandle(handle);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                    LPCWSTR name) {
    return ::CreateEventW(security, manualReset, initialState, name);
}

BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
    return ::HidD_GetAttributes(device, attributes);
}

BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG bufferBytes) {
    return ::HidD_GetProductString(device, buffer, bufferBytes);
}

BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsed) {
    return ::HidD_GetPreparsedData(device, preparsed);
}

// Returns a status code, not a truth value: compare it with HIDP_STATUS_SUCCESS.
NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS caps) {
    return ::HidP_GetCaps(preparsed, caps);
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsed) {
    return ::HidD_FreePreparsedData(preparsed);
}

// With an OVERLAPPED record, FALSE plus ERROR_IO_PENDING means the transfer has started; data and
// record must then stay alive until it completes.
BOOL WriteFile(HANDLE device, LPCVOID data, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped) {
    return ::WriteFile(device, data, bytes, written, overlapped);
}

BOOL ReadFile(HANDLE device, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped) {
    return ::ReadFile(device, buffer, bytes, read, overlapped);
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return ::WaitForSingleObject(object, milliseconds);
}

// Only requests cancellation, and only of transfers the calling thread started; completion must
// still be awaited.
BOOL CancelIo(HANDLE device) {
    return ::CancelIo(device);
}

BOOL GetOverlappedResult(HANDLE device, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait) {
    return ::GetOverlappedResult(device, overlapped, bytes, wait);
}

}  // namespace usb::winapi
