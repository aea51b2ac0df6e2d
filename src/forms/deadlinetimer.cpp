#include "forms/deadlinetimer.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cstdint>

#ifdef __linux__
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace forms {

DeadlineTimer::DeadlineTimer(std::function<void()> expired) : m_expired(std::move(expired)) {
#ifdef __linux__
    // steady_clock is CLOCK_MONOTONIC, so its deadlines are the timer's as they stand.
    m_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
            std::uint64_t expiries = 0;
            // Non-blocking: a timer set again meanwhile may not have expired.
            if (read(m_fd, &expiries, sizeof expiries) == sizeof expiries) fire();
        });
    }
#endif
    m_fallback.setSingleShot(true);
    m_fallback.setTimerType(Qt::PreciseTimer);
    connect(&m_fallback, &QTimer::timeout, this, [this] { fire(); });
}

DeadlineTimer::~DeadlineTimer() {
    m_notifier.reset();
#ifdef __linux__
    if (m_fd >= 0) close(m_fd);
#endif
}

void DeadlineTimer::setDeadline(Clock::time_point deadline) {
    m_armed = true;
#ifdef __linux__
    if (m_fd >= 0) {
        using namespace std::chrono;
        const auto sinceEpoch = duration_cast<nanoseconds>(deadline.time_since_epoch());
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(duration_cast<seconds>(sinceEpoch).count());
        when.it_value.tv_nsec = static_cast<long>((sinceEpoch % seconds(1)).count());
        // A zero time would disarm the timer rather than fire it.
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
        if (timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &when, nullptr) == 0) return;
    }
#endif
    using namespace std::chrono;
    const auto left = ceil<milliseconds>(deadline - Clock::now());
    m_fallback.start(static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, 86'400'000)));
}

void DeadlineTimer::cancel() {
    m_armed = false;
    m_fallback.stop();
#ifdef __linux__
    if (m_fd >= 0) {
        const itimerspec off{};
        timerfd_settime(m_fd, 0, &off, nullptr);
    }
#endif
}

void DeadlineTimer::fire() {
    if (!m_armed) return;
    m_armed = false;
    m_expired();
}

}  // namespace forms
