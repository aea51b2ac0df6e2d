#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "usb/tracefile.h"

namespace usb {

namespace {

std::string reasonText(int error) {
    if (error == ELOOP) return "it is a symbolic link";
    // A FIFO without a reader, opened without waiting for one.
    if (error == ENXIO) return "it is not a regular file";
    return std::strerror(error);
}

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
    throw TraceFileError("cannot open the trace file " + path + ": " + reason);
}

}  // namespace

std::unique_ptr<TraceFile> TraceFile::create(const std::string& path, std::uint64_t maxBytes) {
    // Not emptied by open: a file that is refused below must keep what it holds.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) refuse(path, reasonText(errno));
    struct stat info {};
    std::string reason;
    if (::fstat(fd, &info) != 0) {
        reason = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        reason = "it is not a regular file";
    } else if (info.st_uid != ::geteuid()) {
        reason = "it belongs to another user";
    } else if (info.st_nlink > 1) {
        // Another name of a file elsewhere, which emptying would destroy.
        reason = "it has other names (hard links)";
    } else if (::ftruncate(fd, 0) != 0 ||
               ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
        reason = std::strerror(errno);
    }
    std::FILE* file = reason.empty() ? ::fdopen(fd, "w") : nullptr;
    if (!file) {
        if (reason.empty()) reason = std::strerror(errno);
        ::close(fd);
        refuse(path, reason);
    }
    return std::unique_ptr<TraceFile>(new TraceFile(file, maxBytes));
}

}  // namespace usb
