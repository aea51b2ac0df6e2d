#include "forms/qteventpump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "core/clock.h"
#include "core/timelywakeups.h"

#ifdef __linux__
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace forms {

namespace {

// The dispatcher sleeps whole milliseconds and rounds up, so a timer may wake it up to a
// millisecond after its time; without a kernel timer it is set this much early and the rest is
// slept precisely.
constexpr std::chrono::milliseconds kDispatcherRounding{1};

}  // namespace

QtEventPump::QtEventPump(DeadlineWake wake) {
    core::askForTimelyWakeUps();
#ifdef __linux__
    // steady_clock is CLOCK_MONOTONIC, so its deadlines are the timer's as they stand.
    if (wake == DeadlineWake::KernelTimerWhereAvailable)
        m_deadlineTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_deadlineTimer >= 0) {
        m_deadlineNotifier =
            std::make_unique<QSocketNotifier>(m_deadlineTimer, QSocketNotifier::Read);
        QObject::connect(m_deadlineNotifier.get(), &QSocketNotifier::activated,
                         m_deadlineNotifier.get(), [this] { takeExpiry(); });
    }
#else
    (void)wake;
#endif
}

QtEventPump::~QtEventPump() {
    m_deadlineNotifier.reset();
#ifdef __linux__
    if (m_deadlineTimer >= 0) close(m_deadlineTimer);
#endif
}

QtEventPump::Clock::time_point QtEventPump::now() const {
    return Clock::now();
}

void QtEventPump::processPendingEvents() {
    QCoreApplication::processEvents();
}

void QtEventPump::waitForEventsUntil(Clock::time_point deadline) {
    if (m_deadlineNotifier)
        waitWithDeadlineTimer(deadline);
    else
        waitWithDispatcherTimer(deadline);
}

void QtEventPump::waitWithDeadlineTimer(Clock::time_point deadline) {
#ifdef __linux__
    if (deadline != m_armedFor) {
        using namespace std::chrono;
        const auto sinceEpoch = duration_cast<nanoseconds>(deadline.time_since_epoch());
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(duration_cast<seconds>(sinceEpoch).count());
        when.it_value.tv_nsec = static_cast<long>((sinceEpoch % seconds(1)).count());
        // A zero time would disarm the timer rather than fire it.
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
        if (timerfd_settime(m_deadlineTimer, TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
            waitWithDispatcherTimer(deadline);
            return;
        }
        m_armedFor = deadline;
    }
#else
    (void)deadline;
#endif
    // Returns after the timer's expiry or any other event has been handled.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void QtEventPump::takeExpiry() {
#ifdef __linux__
    std::uint64_t expiries = 0;
    // Non-blocking: after an early wake-up the timer may not have expired yet.
    if (read(m_deadlineTimer, &expiries, sizeof expiries) == sizeof expiries)
        m_armedFor = Clock::time_point{};
#endif
}

void QtEventPump::waitWithDispatcherTimer(Clock::time_point deadline) {
    using namespace std::chrono;
    // The pump's own early wake-up is no event of the caller's: after it the wait goes on, so
    // that a quiet wait ends at its deadline and not a millisecond before.
    for (;;) {
        const auto left = floor<milliseconds>(deadline - Clock::now()) - kDispatcherRounding;
        if (left <= milliseconds::zero()) {
            // The last one to two milliseconds are slept here, after what is pending has been
            // handled, so a dwell ends within a fraction of a millisecond of its time.
            QCoreApplication::processEvents();
            core::steadyClock().sleepUntil(deadline);
            return;
        }
        // The timer only wakes the dispatcher and says that it did.
        QTimer wake;
        bool woken = false;
        wake.setSingleShot(true);
        wake.setTimerType(Qt::PreciseTimer);
        QObject::connect(&wake, &QTimer::timeout, [&woken] { woken = true; });
        wake.start(static_cast<int>(std::min<milliseconds::rep>(left.count(), 24L * 3600 * 1000)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!woken) return;
    }
}

}  // namespace forms
