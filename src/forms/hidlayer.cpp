#include "forms/hidlayer.h"

#ifdef Q_OS_WIN
#include <windows.h>

#include <string>
#include <vector>
#endif

namespace forms {

#ifdef Q_OS_WIN

namespace {

// The file version of a DLL in the system folder, as Windows shows it ("10.0.19041.1"); empty
// when the file has none.
QString systemDllVersion(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    const std::wstring path = std::wstring(folder, length) + L"\\" + name;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoSize = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) ||
        info == nullptr || infoSize < sizeof(VS_FIXEDFILEINFO))
        return {};
    return QStringLiteral("%1.%2.%3.%4")
        .arg(HIWORD(info->dwFileVersionMS))
        .arg(LOWORD(info->dwFileVersionMS))
        .arg(HIWORD(info->dwFileVersionLS))
        .arg(LOWORD(info->dwFileVersionLS));
}

}  // namespace

QString hidLayerText() {
    const QString version = systemDllVersion(L"hid.dll");
    return QStringLiteral("Windows HID (hid.dll%1)")
        .arg(version.isEmpty() ? QString() : QLatin1Char(' ') + version);
}

#else

QString hidLayerText() {
    return QStringLiteral("hidapi " QUOR_HIDAPI_VERSION);
}

#endif

}  // namespace forms
