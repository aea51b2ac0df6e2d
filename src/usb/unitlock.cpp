/*
 * Keeps two programs off one unit with a non-blocking flock on its device node, and names the
 * holder when the lock is taken. The open descriptor is the lock: moving a UnitLock hands it over,
 * and closing it lets go. On a conflict the node's device and inode numbers are looked up in
 * /proc/locks to find the process, whose name is then cleaned for display.
 */
#include "usb/unitlock.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <utility>

#if defined(__unix__)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace usb {

namespace {

constexpr std::size_t kMaxProgramName = 64;

#if defined(__unix__)

// A process that has ended meanwhile leaves the name empty, and describeHolder then says "a
// program".
std::string programOf(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return printableProgramName(name);
}

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 4711 00:05:1234 0 EOF". Lines of waiters
// carry "->" after the number and are not holders.
std::optional<long> holderPidFromLine(const std::string& line, const struct stat& node) {
    std::istringstream in(line);
    std::string number, kind, advisory, mode, where;
    long pid = 0;
    // In a waiter's line the second word is "->", so this test drops it as well as locks of other
    // kinds.
    if (!(in >> number >> kind) || kind != "FLOCK") return std::nullopt;
    if (!(in >> advisory >> mode >> pid >> where)) return std::nullopt;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    char colon1 = 0, colon2 = 0;
    std::istringstream id(where);
    // Device numbers are hexadecimal and the inode decimal: "00:1f:1234" reads as major 0, minor
    // 31, inode 1234.
    id >> std::hex >> major >> colon1 >> minor >> colon2 >> std::dec >> inode;
    if (!id || colon1 != ':' || colon2 != ':') return std::nullopt;
    if (major != ::major(node.st_dev) || minor != ::minor(node.st_dev) || inode != node.st_ino) {
        return std::nullopt;
    }
    return pid;
}

LockHolder findHolder(int fd) {
    struct stat node {};
    if (fstat(fd, &node) != 0) return {};
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        if (const auto pid = holderPidFromLine(line, node)) return {*pid, programOf(*pid)};
    }
    // The holder may have let go since flock failed; pid 0 then reads as "another program".
    return {};
}

#endif

}  // namespace

std::string printableProgramName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (out.size() >= kMaxProgramName) break;
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u >= 0x20 && u < 0x7F ? c : '?');
    }
    return out;
}

std::string describeHolder(const LockHolder& holder) {
    if (holder.pid <= 0) return "another program";
    const std::string name = holder.program.empty() ? "a program" : holder.program;
    return name + " (pid " + std::to_string(holder.pid) + ")";
}

// The source is left with kNone, so its destructor closes nothing that now belongs to this object.
UnitLock::UnitLock(UnitLock&& other) noexcept
    : m_lock(std::exchange(other.m_lock, kNone)), m_record(std::exchange(other.m_record, kNone)) {}

UnitLock& UnitLock::operator=(UnitLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is dropped before the new one is taken over; the self-check keeps
        // an assignment to itself from losing its own.
        release();
        m_lock = std::exchange(other.m_lock, kNone);
        m_record = std::exchange(other.m_record, kNone);
    }
    return *this;
}

UnitLock::~UnitLock() {
    release();
}

// Windows' release and acquire are in win32unitlock.cpp.
#if !defined(_WIN32)

void UnitLock::release() {
#if defined(__unix__)
    if (m_lock != kNone) close(static_cast<int>(m_lock));  // closing the descriptor drops the flock
#endif
    m_lock = kNone;
}

UnitLock::Attempt UnitLock::acquire(const std::string& path) {
#if defined(__unix__)
    // An empty Attempt, with no lock and no busy holder, tells the caller to go ahead without a
    // lock.
    if (path.empty() || path.front() != '/') return {};
    // Reading is all a lock needs; O_NONBLOCK keeps the open from waiting on anything.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // What cannot be opened cannot be locked; opening the unit itself reports why.
    if (fd < 0) return {};
    // An flock belongs to the open file description, so a second acquire of the same node within
    // this process is reported busy too.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return {UnitLock(fd), std::nullopt};
    const int error = errno;
    Attempt attempt;
    // Set even when the holder stays unknown, because callers test busy for presence, not the pid.
    // The lookup needs fd still open.
    if (error == EWOULDBLOCK) attempt.busy = findHolder(fd);
    close(fd);
    return attempt;
#else
    (void)path;
    return {};
#endif
}

#endif

}  // namespace usb
