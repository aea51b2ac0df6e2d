#pragma once

#include <memory>

#include "core/eventpump.h"

class QSocketNotifier;

namespace forms {

// The window's message loop as the sweep and the dump see it. Waiting sleeps in the Qt event
// dispatcher until an event or the deadline, so a long dwell costs no processor time and ends
// within a fraction of a millisecond of its time.
class QtEventPump : public core::EventPump {
  public:
    // What ends a wait at its deadline: a kernel timer where the system has one (Linux), else a
    // timer of the dispatcher set a little early and the rest slept precisely, as on Windows.
    // The tests ask for the second on Linux too.
    enum class DeadlineWake { KernelTimerWhereAvailable, DispatcherTimer };

    // Asks the kernel, for the calling thread (the window's), to wake it on time: no timer slack
    // and, where the scheduler offers it, a short time slice, so that a busy machine preempts for
    // it at once. Neither needs a privilege; where one is refused nothing changes.
    explicit QtEventPump(DeadlineWake wake = DeadlineWake::KernelTimerWhereAvailable);
    ~QtEventPump() override;
    QtEventPump(const QtEventPump&) = delete;
    QtEventPump& operator=(const QtEventPump&) = delete;

    Clock::time_point now() const override;
    void processPendingEvents() override;
    void waitForEventsUntil(Clock::time_point deadline) override;

  private:
    void waitWithDeadlineTimer(Clock::time_point deadline);
    void waitWithDispatcherTimer(Clock::time_point deadline);
    void takeExpiry();

    // Where the system has one: a timer of the kernel, set to the deadline itself, that the
    // dispatcher watches like any other source, so a dwell ends with one wake-up exactly on time.
    int m_deadlineTimer = -1;
    std::unique_ptr<QSocketNotifier> m_deadlineNotifier;
    Clock::time_point m_armedFor{};
};

}  // namespace forms
