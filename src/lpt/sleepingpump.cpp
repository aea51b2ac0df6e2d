#include "lpt/sleepingpump.h"

#include "core/clock.h"

namespace lpt {

core::EventPump::Clock::time_point SleepingPump::now() const {
    return Clock::now();
}

void SleepingPump::processPendingEvents() {}

void SleepingPump::waitForEventsUntil(Clock::time_point deadline) {
    core::steadyClock().sleepUntil(deadline);
}

}  // namespace lpt
