#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "usb/tracefile.h"

namespace usb {

namespace {

std::string reasonText(int error) {
    if (error == ELOOP) return "it is a symbolic link";
    return std::strerror(error);
}

}  // namespace

std::unique_ptr<TraceFile> TraceFile::create(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw TraceFileError("cannot open the trace file " + path + ": " + reasonText(errno));
    }
    std::FILE* file = ::fdopen(fd, "w");
    if (!file) {
        const int error = errno;
        ::close(fd);
        throw TraceFileError("cannot open the trace file " + path + ": " + reasonText(error));
    }
    return std::unique_ptr<TraceFile>(new TraceFile(file));
}

}  // namespace usb
