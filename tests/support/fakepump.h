#pragma once

#include <chrono>
#include <functional>
#include <map>

#include "core/eventpump.h"

namespace testsupport {

// Fake time for code that waits through core::EventPump: the clock moves only inside the pump, so
// every deadline is met exactly and nothing waits in real time. Each reading of the clock costs
// readCost and each round of pending events handlerCost (a handler that ran meanwhile); a wait
// jumps to its deadline or to the next scripted action, whichever comes first, and runs that
// action as the window runs the handler of an event.
class FakePump : public core::EventPump {
  public:
    explicit FakePump(std::chrono::microseconds readCost = {},
                      std::chrono::microseconds handlerCost = {})
        : m_readCost(readCost), m_handlerCost(handlerCost) {}

    // Runs first on every call into the pump (a test stamps what was sent with the time).
    std::function<void()> beforeEachCall;
    // Runs on every round of pending events, after the actions that are due.
    std::function<void()> onPendingEvents;
    static constexpr int kRunawayCalls = 100000;

    // When not 0, the round of events or the wait past this many throws std::runtime_error: a
    // loop that never waits, or never ends, fails its test instead of hanging it.
    int callLimit = 0;
    int processed = 0;
    int waits = 0;

    Clock::time_point now() const override;
    void processPendingEvents() override;
    void waitForEventsUntil(Clock::time_point deadline) override;

    // Runs action when the clock reaches t, counted from the start.
    void at(std::chrono::milliseconds t, std::function<void()> action);
    std::chrono::milliseconds elapsed() const;
    // The clock without the cost of reading it.
    Clock::time_point peek() const { return m_now; }

  private:
    static constexpr Clock::time_point kOrigin = Clock::time_point{} + std::chrono::hours(1);

    void runDue();

    std::chrono::microseconds m_readCost;
    std::chrono::microseconds m_handlerCost;
    mutable Clock::time_point m_now = kOrigin;
    std::multimap<Clock::time_point, std::function<void()>> m_actions;
};

}  // namespace testsupport
