#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace forms {

// Calls back on the window's thread when a deadline of the steady clock has come. Where the
// system has one it is a kernel timer set to the deadline itself, which the event loop watches
// like any other source, so the call comes within a fraction of a millisecond of its time
// (Qt's own timers may wake a whole millisecond late); elsewhere a precise Qt timer.
class DeadlineTimer : public QObject {
  public:
    using Clock = std::chrono::steady_clock;

    explicit DeadlineTimer(std::function<void()> expired);
    ~DeadlineTimer() override;
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    // Replaces any earlier deadline.
    void setDeadline(Clock::time_point deadline);
    void cancel();

  private:
    void fire();

    std::function<void()> m_expired;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_fallback;
    bool m_armed = false;
};

}  // namespace forms
