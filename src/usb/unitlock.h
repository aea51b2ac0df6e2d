#pragma once

#include <optional>
#include <string>

namespace usb {

// The process that holds a unit; pid 0 when it could not be found out.
struct LockHolder {
    long pid = 0;
    std::string program;  // the holder's own name for itself: shown, never trusted
};

// "quor (pid 4711)", or "another program" when nothing is known of the holder.
std::string describeHolder(const LockHolder& holder);

// An advisory lock on one unit, so that two programs never talk to it at once: hidraw hands every
// input report to every open handle, and two programs taking turns would read each other's
// replies. The lock is flock(2) on the unit's device node itself. That keys it by the device, not
// by a name in a shared folder (no lock file to create, spoof or leave behind), every program
// that may open the unit may also lock it, and the kernel drops the lock when the holder ends,
// however it ends. The holder is read from /proc/locks. Paths that are not device nodes
// (simulated units, which live inside one process) need no lock. Windows has no flock: a named
// mutex keyed by the device path would stand in for it there.
class UnitLock {
  public:
    struct Attempt;

    UnitLock() = default;
    UnitLock(UnitLock&& other) noexcept;
    UnitLock& operator=(UnitLock&& other) noexcept;
    UnitLock(const UnitLock&) = delete;
    UnitLock& operator=(const UnitLock&) = delete;
    ~UnitLock();

    // Takes the lock of the unit at path without waiting.
    static Attempt acquire(const std::string& path);

    // True while this object holds a lock (false for units that need none).
    bool holds() const { return m_fd >= 0; }

  private:
    explicit UnitLock(int fd) : m_fd(fd) {}
    void release();

    int m_fd = -1;
};

struct UnitLock::Attempt {
    UnitLock lock;                   // the lock, when taken or not needed
    std::optional<LockHolder> busy;  // set when another handle holds the unit
};

}  // namespace usb
