// UnitLock on Windows: a named mutex per unit, and a named record of the holder's process id.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "usb/unitlock.h"

namespace usb {

namespace {

// Only device interface paths name a unit that another program could open too.
bool isDevicePath(const std::string& path) {
    return path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\\\.\\", 0) == 0;
}

// Object names may not hold a backslash and are limited to MAX_PATH characters, and Windows
// compares device paths without regard to case: the name is a 64-bit FNV-1a hash of the
// case-folded path, which no two units' paths share in practice.
std::wstring objectKey(const std::string& path) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : path) {
        const auto u = static_cast<unsigned char>(c);
        hash ^= (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
        hash *= 0x100000001b3ULL;
    }
    wchar_t text[17];
    std::swprintf(text, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The mutex is in the machine-wide namespace, so programs of other login sessions (a service,
// another user's desktop) see it too; any user may create one there. A record in that namespace
// would need a privilege, so it stays in the holder's session.
std::wstring mutexName(const std::wstring& key) {
    return L"Global\\quor-unit-" + key;
}

std::wstring recordName(const std::wstring& key) {
    return L"Local\\quor-unit-holder-" + key;
}

HANDLE writeHolderRecord(const std::wstring& key) {
    HANDLE record = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       sizeof(DWORD), recordName(key).c_str());
    if (record == nullptr) return nullptr;
    if (void* view = MapViewOfFile(record, FILE_MAP_WRITE, 0, 0, sizeof(DWORD))) {
        *static_cast<volatile DWORD*>(view) = GetCurrentProcessId();
        UnmapViewOfFile(view);
    }
    return record;
}

DWORD readHolderRecord(const std::wstring& key) {
    HANDLE record = OpenFileMappingW(FILE_MAP_READ, FALSE, recordName(key).c_str());
    if (record == nullptr) return 0;
    DWORD pid = 0;
    if (const void* view = MapViewOfFile(record, FILE_MAP_READ, 0, 0, sizeof(DWORD))) {
        pid = *static_cast<const volatile DWORD*>(view);
        UnmapViewOfFile(view);
    }
    CloseHandle(record);
    return pid;
}

// The file name of a process's program ("quor.exe"), shown only: non-ASCII becomes "?".
std::string programOf(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return {};
    wchar_t image[MAX_PATH];
    DWORD length = MAX_PATH;
    std::string name;
    if (QueryFullProcessImageNameW(process, 0, image, &length)) {
        const std::wstring full(image, length);
        const std::size_t slash = full.find_last_of(L"\\/");
        for (wchar_t c : full.substr(slash == std::wstring::npos ? 0 : slash + 1)) {
            name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        }
    }
    CloseHandle(process);
    return printableProgramName(name);
}

LockHolder findHolder(const std::wstring& key) {
    const DWORD pid = readHolderRecord(key);
    if (pid == 0) return {};
    return {static_cast<long>(pid), programOf(pid)};
}

}  // namespace

void UnitLock::release() {
    for (Handle* handle : {&m_record, &m_lock}) {
        if (*handle != kNone) CloseHandle(reinterpret_cast<HANDLE>(*handle));
        *handle = kNone;
    }
}

UnitLock::Attempt UnitLock::acquire(const std::string& path) {
    if (!isDevicePath(path)) return {};
    const std::wstring key = objectKey(path);
    SetLastError(ERROR_SUCCESS);  // a mutex made anew need not clear the last error
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName(key).c_str());
    const DWORD error = GetLastError();
    Attempt attempt;
    if (mutex != nullptr && error != ERROR_ALREADY_EXISTS) {
        // Without its record the unit is still locked; a second program is told less.
        HANDLE record = writeHolderRecord(key);
        attempt.lock = UnitLock(reinterpret_cast<Handle>(mutex),
                                record != nullptr ? reinterpret_cast<Handle>(record) : kNone);
        return attempt;
    }
    if (mutex != nullptr) CloseHandle(mutex);
    // A mutex that exists but may not be opened was made by a program of another user.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED)
        attempt.busy = findHolder(key);
    return attempt;
}

}  // namespace usb
