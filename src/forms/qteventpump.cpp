#include "forms/qteventpump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#ifdef __linux__
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace forms {

namespace {

// The dispatcher sleeps whole milliseconds and rounds up, so a timer may wake it up to a
// millisecond after its time; it is set this much early and the rest is slept precisely.
constexpr std::chrono::milliseconds kDispatcherRounding{1};

#ifdef __linux__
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

void askForTimelyWakeUps() {
    // 1 ns, the least there is (0 would mean the default of 50 us).
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // A policy the user chose for the program (batch, idle) stays as it is.
    if (sched_getscheduler(0) != SCHED_OTHER) return;
    SchedAttributes attributes;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);  // kept as it is
    if (errno != 0) return;
    attributes.nice = nice;
    attributes.runtime = kShortSliceNs;
    syscall(SYS_sched_setattr, 0, &attributes, 0U);
}
#else
void askForTimelyWakeUps() {}
#endif

}  // namespace

QtEventPump::QtEventPump() {
    askForTimelyWakeUps();
}

QtEventPump::Clock::time_point QtEventPump::now() const {
    return Clock::now();
}

void QtEventPump::processPendingEvents() {
    QCoreApplication::processEvents();
}

void QtEventPump::waitForEventsUntil(Clock::time_point deadline) {
    using namespace std::chrono;
    const auto left = floor<milliseconds>(deadline - Clock::now()) - kDispatcherRounding;
    if (left <= milliseconds::zero()) {
        // The last one to two milliseconds are slept here, after what is pending has been
        // handled, so a dwell ends within a fraction of a millisecond of its time.
        QCoreApplication::processEvents();
        std::this_thread::sleep_until(deadline);
        return;
    }
    // The timer only wakes the dispatcher; its own event is all that handling it needs to do.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(static_cast<int>(std::min<milliseconds::rep>(left.count(), 24L * 3600 * 1000)));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace forms
