#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sweep/listfile.h"

namespace sweep {

namespace {

// O_NOFOLLOW: a planted link is refused, not followed. O_NONBLOCK: opening a FIFO returns at once
// instead of waiting for a writer. O_NOCTTY: a terminal never becomes the console's.
constexpr int kSafeFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

ListFile::Status statusOfError(int error) {
    switch (error) {
        case ENOENT:
            return ListFile::Status::Missing;
        case ELOOP:  // the name is a symbolic link
        case ENXIO:  // a socket, or a FIFO opened for writing
        case EISDIR:
        case ENODEV:
        case ETXTBSY:
            return ListFile::Status::NotRegular;
        default:
            return ListFile::Status::Failed;
    }
}

}  // namespace

ListFile::ListFile(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | kSafeFlags);
    if (fd < 0) {
        m_status = statusOfError(errno);
        return;
    }
    m_handle = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        m_status = Status::Failed;
    } else if (!S_ISREG(info.st_mode)) {
        m_status = Status::NotRegular;
    } else {
        m_size = static_cast<std::uint64_t>(info.st_size);
        m_status = m_size > kMaxBytes ? Status::TooLarge : Status::Open;
    }
    if (m_status != Status::Open) close();
}

ListFile::~ListFile() {
    close();
}

void ListFile::close() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
    m_handle = -1;
}

std::size_t ListFile::read(std::span<char> buffer) {
    if (m_status != Status::Open || buffer.empty()) return 0;
    // One byte beyond the cap tells a file that grew (or a size the system misreports, as some
    // pseudo files do) from one that ends exactly there.
    const std::uint64_t room = kMaxBytes + 1 - m_readSoFar;
    const std::size_t want = buffer.size() < room ? buffer.size() : static_cast<std::size_t>(room);
    ssize_t n = -1;
    do {
        n = ::read(static_cast<int>(m_handle), buffer.data(), want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        m_status = Status::Failed;
        close();
        return 0;
    }
    m_readSoFar += static_cast<std::uint64_t>(n);
    if (m_readSoFar > kMaxBytes) {
        m_status = Status::TooLarge;
        m_size = m_readSoFar > m_size ? m_readSoFar : m_size;
        close();
        return 0;
    }
    return static_cast<std::size_t>(n);
}

ListFile::Status ListFile::createEmpty(const std::string& name) {
    // O_EXCL fails on anything already there, a dangling link included, and never follows it.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | kSafeFlags, 0666);
    if (fd >= 0) {
        ::close(fd);
        return Status::Open;
    }
    if (errno != EEXIST) return statusOfError(errno);
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) return statusOfError(errno);
    return S_ISREG(info.st_mode) ? Status::Open : Status::NotRegular;
}

}  // namespace sweep
