#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <filesystem>

#include "usb/tracefile.h"

namespace usb {

namespace {

// The C library's words for the faults a user meets most, as on every other system.
std::string systemMessage(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "No such file or directory";
        case ERROR_ACCESS_DENIED:
            return "Permission denied";
        default:
            break;
    }
    char* text = nullptr;
    const DWORD size = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = size && text ? std::string(text, size) : "error " + std::to_string(error);
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
    throw TraceFileError("cannot open the trace file " + path + ": " + reason);
}

}  // namespace

// The reparse point itself is opened, never what it points to, and refused; a device or pipe
// is refused too. The file is written in text mode, so each line ends the Windows way. The path
// is UTF-8, as the device paths are.
std::unique_ptr<TraceFile> TraceFile::create(const std::string& path, std::uint64_t maxBytes) {
    const std::filesystem::path name(std::u8string(path.begin(), path.end()));
    HANDLE handle =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) refuse(path, systemMessage(::GetLastError()));
    std::string reason;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        reason = "it is not a regular file";
    } else if (!::GetFileInformationByHandle(handle, &info)) {
        reason = systemMessage(::GetLastError());
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        reason = "it is a symbolic link";
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        reason = "it is a directory";
    } else if (info.nNumberOfLinks > 1) {
        reason = "it has other names (hard links)";
    } else if (!::SetEndOfFile(handle)) {
        reason = systemMessage(::GetLastError());
    }
    if (!reason.empty()) {
        ::CloseHandle(handle);
        refuse(path, reason);
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_TEXT);
    if (fd < 0) {
        ::CloseHandle(handle);
        refuse(path, "no descriptor for it");
    }
    std::FILE* file = ::_fdopen(fd, "w");
    if (!file) {
        ::_close(fd);
        refuse(path, "no stream for it");
    }
    return std::unique_ptr<TraceFile>(new TraceFile(file, maxBytes));
}

}  // namespace usb
