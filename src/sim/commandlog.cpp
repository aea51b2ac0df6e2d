#include "sim/commandlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "core/printabletext.h"

namespace sim {

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

  private:
    int m_fd;
};

std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

bool refuse(std::string* error, std::string reason) {
    if (error != nullptr) *error = std::move(reason);
    return false;
}

// The folder that holds the log, reached one component at a time without following a link.
bool openFolder(const std::string& path, const std::vector<std::string>& parts, Descriptor& folder,
                std::string* error) {
    folder.reset(::open(path.front() == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return refuse(error, std::strerror(errno));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(folder.get(), parts[i].c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int err = errno;
            if (err == ELOOP || err == ENOTDIR) {
                return refuse(error, "\"" + parts[i] +
                                         "\" in its path is a symbolic link or not a folder; give "
                                         "a path without links");
            }
            return refuse(error, "\"" + parts[i] + "\": " + std::strerror(err));
        }
        folder.reset(next);
    }
    return true;
}

bool isLoneRegularFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// A file already under the log's name: used only when it is a regular file with one link. It is
// looked at before it is opened, so no device or pipe is ever opened, and again after, so it
// cannot have been swapped in between.
int openExisting(int folder, const std::string& name, std::string* error) {
    constexpr const char* kRefused =
        "it exists and is not a plain file of its own (a link, hard link, pipe, device or folder); "
        "remove it or name another file";
    struct stat before {};
    if (::fstatat(folder, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        refuse(error, std::strerror(errno));
        return -1;
    }
    if (!isLoneRegularFile(before)) {
        refuse(error, kRefused);
        return -1;
    }
    Descriptor fd(
        ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat after {};
    if (fd.get() < 0 || ::fstat(fd.get(), &after) != 0) {
        refuse(error, errno == ELOOP || errno == ENXIO ? kRefused : std::strerror(errno));
        return -1;
    }
    if (!isLoneRegularFile(after) || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino) {
        refuse(error, kRefused);
        return -1;
    }
    if (::ftruncate(fd.get(), 0) != 0) {
        refuse(error, std::strerror(errno));
        return -1;
    }
    return fd.release();
}

}  // namespace

std::unique_ptr<CommandLog> CommandLog::open(const std::string& path, std::string* error) {
    const auto parts = componentsOf(path);
    if (parts.empty() || path.back() == '/' || parts.back() == "." || parts.back() == "..") {
        refuse(error, "it names a folder, not a file");
        return nullptr;
    }
    Descriptor folder;
    if (!openFolder(path, parts, folder, error)) return nullptr;
    const std::string& name = parts.back();
    // Exclusive creation never follows a link and never touches what is already there.
    int fd = ::openat(folder.get(), name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      0644);
    if (fd < 0 && errno == EEXIST) {
        fd = openExisting(folder.get(), name, error);
    } else if (fd < 0) {
        refuse(error, std::strerror(errno));
    }
    if (fd < 0) return nullptr;
    return std::unique_ptr<CommandLog>(new CommandLog(fd));
}

CommandLog::~CommandLog() {
    if (m_fd >= 0) ::close(m_fd);
}

void CommandLog::write(int unit, std::string_view command) {
    // One write per line, so readers following the log never see half a line.
    const std::string line = std::to_string(unit) + "\t" + core::printableText(command) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk loses log lines, never the units
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace sim
