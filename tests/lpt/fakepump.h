#pragma once

#include <chrono>

#include "core/eventpump.h"

namespace lpt::test {

// A clock that moves only when looked at or waited on, so timeouts happen deterministically.
// Each reading of the clock takes readCost; each round of window messages takes handlerCost,
// standing in for a handler that ran meanwhile.
class FakePump : public core::EventPump {
  public:
    explicit FakePump(std::chrono::microseconds readCost = std::chrono::microseconds(10),
                      std::chrono::microseconds handlerCost = std::chrono::microseconds(0))
        : m_readCost(readCost), m_handlerCost(handlerCost) {}

    Clock::time_point now() const override {
        m_now += m_readCost;
        return m_now;
    }
    void processPendingEvents() override {
        ++m_processed;
        m_now += m_handlerCost;
    }
    void waitForEventsUntil(Clock::time_point deadline) override {
        ++m_waits;
        if (deadline > m_now) {
            m_now = deadline;
        }
    }

    Clock::time_point peek() const { return m_now; }
    int processed() const { return m_processed; }
    int waits() const { return m_waits; }

  private:
    std::chrono::microseconds m_readCost;
    std::chrono::microseconds m_handlerCost;
    mutable Clock::time_point m_now{};
    int m_processed = 0;
    int m_waits = 0;
};

}  // namespace lpt::test
