#pragma once

// The Windows calls the Win32 HID platform makes, as they are declared by MinGW-w64's headers.
// The program links win32calls.cpp, which hands each call to Windows unchanged; the tests link
// a fake of the same functions in its place. Errors travel as Windows' own do: through the
// thread's last-error value (SetLastError/GetLastError).

#include <windows.h>
// setupapi.h and hidsdi.h build on windows.h. MinGW-w64's hidsdi.h and hidpi.h declare hid.dll's
// C functions without extern "C", so a C++ program would look for them under mangled names.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

namespace usb::winapi {

void HidD_GetHidGuid(GUID* guid);
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo, const GUID* classGuid,
                                 DWORD index, PSP_DEVICE_INTERFACE_DATA interfaceData);
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfo);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                    LPCWSTR name);

BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes);
BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG bufferBytes);
BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsed);
NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS caps);
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsed);

BOOL WriteFile(HANDLE device, LPCVOID data, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped);
BOOL ReadFile(HANDLE device, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL CancelIo(HANDLE device);
BOOL GetOverlappedResult(HANDLE device, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait);

}  // namespace usb::winapi
