#pragma once

#include <cstdint>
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

// Another program's name for itself made safe to show: printable ASCII only (others become "?"),
// at most 64 characters.
std::string printableProgramName(const std::string& name);

// An advisory lock on one unit, so that two programs never talk to it at once: hidraw hands every
// input report to every open handle, and two programs taking turns would read each other's
// replies. The lock is flock(2) on the unit's device node itself. That keys it by the device, not
// by a name in a shared folder (no lock file to create, spoof or leave behind), every program
// that may open the unit may also lock it, and the kernel drops the lock when the holder ends,
// however it ends. The holder is read from /proc/locks. Paths that are not device nodes
// (simulated units, which live inside one process) need no lock.
//
// Windows has no flock (win32unitlock.cpp): there the lock is a named mutex in the machine-wide
// namespace, named after the device interface path (case-folded), and held for as long as it
// exists: whoever creates it holds the unit, anyone who finds it already there is told the unit is
// busy, and it goes away with the last handle, when the holder ends however it ends. The holder
// also leaves its process id in a small named record of its login session, from which a second
// program in that session learns who holds the unit; from another session it is "another
// program". Paths that are not device interface paths ("\\?\...") need no lock.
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
    bool holds() const { return m_lock != kNone; }

  private:
    // The device node's descriptor; on Windows the mutex's handle and the holder record's.
    using Handle = std::intptr_t;
    static constexpr Handle kNone = -1;

    explicit UnitLock(Handle lock, Handle record = kNone) : m_lock(lock), m_record(record) {}
    void release();

    Handle m_lock = kNone;
    Handle m_record = kNone;
};

struct UnitLock::Attempt {
    UnitLock lock;                   // the lock, when taken or not needed
    std::optional<LockHolder> busy;  // set when another handle holds the unit
};

}  // namespace usb
