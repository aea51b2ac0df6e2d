#pragma once

#include <chrono>

namespace core {

// The one way long operations (sweeps, the dump, the parallel-port waits) hand control back to
// the window: handle what is pending, or sleep until an event or a deadline. The application
// implements it with Qt's event loop; tests implement it with a fake clock.
class EventPump {
  public:
    using Clock = std::chrono::steady_clock;

    virtual ~EventPump() = default;

    // Monotonic time with sub-millisecond resolution.
    virtual Clock::time_point now() const = 0;

    // Handles the window messages that are pending now, then returns.
    virtual void processPendingEvents() = 0;

    // Sleeps until an event arrives or the deadline passes, whichever comes first, and handles
    // the events that arrived. Returns early after handling events; callers loop and re-check.
    virtual void waitForEventsUntil(Clock::time_point deadline) = 0;
};

}  // namespace core
