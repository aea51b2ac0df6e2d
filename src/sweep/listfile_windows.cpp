#include <windows.h>

#include "sweep/listfile.h"

namespace sweep {

namespace {

std::wstring wideName(const std::string& name) {
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(),
                          length);
    return wide;
}

ListFile::Status statusOfError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ListFile::Status::Missing;
        default:
            return ListFile::Status::Failed;
    }
}

bool isPlainFileAttributes(DWORD attributes) {
    return (attributes &
            (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

ListFile::ListFile(const std::string& name) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which the attribute test then refuses.
    const HANDLE h = ::CreateFileW(
        wideName(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A folder is not opened without backup semantics: it is refused as what it is.
        const DWORD attributes = ::GetFileAttributesW(wideName(name).c_str());
        m_status = attributes != INVALID_FILE_ATTRIBUTES && !isPlainFileAttributes(attributes)
                       ? Status::NotRegular
                       : statusOfError(error);
        return;
    }
    m_handle = reinterpret_cast<std::intptr_t>(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        m_status = Status::NotRegular;  // a console, pipe or serial port
    } else if (!::GetFileInformationByHandle(h, &info)) {
        m_status = Status::Failed;
    } else if (!isPlainFileAttributes(info.dwFileAttributes)) {
        m_status = Status::NotRegular;
    } else {
        m_size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        m_status = m_size > kMaxBytes ? Status::TooLarge : Status::Open;
    }
    if (m_status != Status::Open) close();
}

ListFile::~ListFile() {
    close();
}

void ListFile::close() {
    if (m_handle != -1) ::CloseHandle(handleOf(m_handle));
    m_handle = -1;
}

std::size_t ListFile::read(std::span<char> buffer) {
    if (m_status != Status::Open || buffer.empty()) return 0;
    const std::uint64_t room = kMaxBytes + 1 - m_readSoFar;
    const DWORD want = static_cast<DWORD>(buffer.size() < room ? buffer.size() : room);
    DWORD got = 0;
    if (!::ReadFile(handleOf(m_handle), buffer.data(), want, &got, nullptr)) {
        m_status = Status::Failed;
        close();
        return 0;
    }
    m_readSoFar += got;
    if (m_readSoFar > kMaxBytes) {
        m_status = Status::TooLarge;
        m_size = m_readSoFar > m_size ? m_readSoFar : m_size;
        close();
        return 0;
    }
    return got;
}

ListFile::Status ListFile::createEmpty(const std::string& name) {
    const std::wstring wide = wideName(name);
    // CREATE_NEW fails on anything already there, a link included, and never follows it.
    const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return Status::Open;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return statusOfError(error);
    // The attributes of a link are its own, not its target's.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return statusOfError(::GetLastError());
    return isPlainFileAttributes(attributes) ? Status::Open : Status::NotRegular;
}

}  // namespace sweep
