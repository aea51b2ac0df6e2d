#pragma once

#ifdef __linux__
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#endif

namespace core {

#ifdef __linux__
namespace detail {

// A fair-scheduler time slice of 0.1 ms (the shortest the kernel takes): on kernels that honour
// it for normal threads (6.12 on), a thread that wakes with a short slice preempts a busy one
// instead of waiting for its slice to run out. Older kernels ignore it.
constexpr unsigned long long kShortSliceNs = 100'000;

// The first version of the kernel's sched_setattr argument (48 bytes), which every kernel that
// has the call accepts; the C library offers no declaration of it.
struct SchedAttributes {
    std::uint32_t size = sizeof(SchedAttributes);
    std::uint32_t policy = SCHED_OTHER;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0;
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
};
static_assert(sizeof(SchedAttributes) == 48);

}  // namespace detail
#endif

// Asks the kernel to end the calling thread's timed waits on time: 1 ns of timer slack, the least
// there is (0 would mean the default of 50 us). Nothing elsewhere than on Linux.
inline void askForFineTimerSlack() {
#ifdef __linux__
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

// Asks the kernel to wake the calling thread on time: no timer slack and, where the scheduler
// offers it, a short time slice, so that a busy machine preempts for it at once. A thread of a
// timed exchange asks for itself: threads do not inherit the slice. Neither needs a privilege;
// where one is refused nothing changes.
inline void askForTimelyWakeUps() {
    askForFineTimerSlack();
#ifdef __linux__
    // A policy the user chose for the program (batch, idle) stays as it is.
    if (sched_getscheduler(0) != SCHED_OTHER) return;
    detail::SchedAttributes attributes;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);  // kept as it is
    if (errno != 0) return;
    attributes.nice = nice;
    attributes.runtime = detail::kShortSliceNs;
    syscall(SYS_sched_setattr, 0, &attributes, 0U);
#endif
}

}  // namespace core
