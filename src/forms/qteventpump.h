#pragma once

#include "core/eventpump.h"

namespace forms {

// The window's message loop as the sweep and the dump see it. Waiting sleeps in the Qt event
// dispatcher until an event or shortly before the deadline, then sleeps the rest precisely, so
// a long dwell costs no processor time and ends within a fraction of a millisecond of its time.
class QtEventPump : public core::EventPump {
  public:
    // Asks the kernel, for the calling thread (the window's), to wake it on time: no timer slack
    // and, where the scheduler offers it, a short time slice, so that a busy machine preempts
    // for it at once. Neither needs a privilege; where one is refused nothing changes.
    QtEventPump();

    Clock::time_point now() const override;
    void processPendingEvents() override;
    void waitForEventsUntil(Clock::time_point deadline) override;
};

}  // namespace forms
