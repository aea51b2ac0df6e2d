#include "lpt/sleepingpump.h"

#include <thread>

namespace lpt {

core::EventPump::Clock::time_point SleepingPump::now() const {
    return Clock::now();
}

void SleepingPump::processPendingEvents() {}

void SleepingPump::waitForEventsUntil(Clock::time_point deadline) {
    std::this_thread::sleep_until(deadline);
}

}  // namespace lpt
