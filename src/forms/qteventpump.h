#pragma once

#include "core/eventpump.h"

namespace forms {

// The window's message loop as the sweep and the dump see it. Waiting sleeps in the Qt event
// dispatcher until an event or the deadline, so a long dwell costs no processor time.
class QtEventPump : public core::EventPump {
  public:
    Clock::time_point now() const override;
    void processPendingEvents() override;
    void waitForEventsUntil(Clock::time_point deadline) override;
};

}  // namespace forms
