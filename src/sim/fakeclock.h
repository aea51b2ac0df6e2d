#pragma once

#include <algorithm>
#include <chrono>

#include "core/clock.h"

namespace sim {

// A clock that moves only when someone sleeps on it (or a test advances it): waits cost no real
// time and every deadline is met exactly. Use from one thread.
class FakeClock : public core::Clock {
  public:
    TimePoint now() const override { return m_now; }
    void sleepUntil(TimePoint t) override { m_now = std::max(m_now, t); }
    void advance(std::chrono::microseconds d) { m_now += d; }

  private:
    TimePoint m_now{std::chrono::hours(1)};
};

}  // namespace sim
