#pragma once

#include "core/eventpump.h"

namespace lpt {

// The event pump of a program without windows: nothing is ever pending, so waiting is sleeping.
class SleepingPump : public core::EventPump {
  public:
    Clock::time_point now() const override;
    void processPendingEvents() override;
    void waitForEventsUntil(Clock::time_point deadline) override;
};

}  // namespace lpt
