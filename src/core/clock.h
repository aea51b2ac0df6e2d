#pragma once

#include <chrono>
#include <thread>

namespace core {

// Time as the USB link and the simulated units see it. Real units run on the steady clock; tests
// give the link and the simulated units one fake clock, so reply deadlines and late replies are
// checked exactly and without real waiting.
class Clock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Blocks the calling thread until t (at once when t has passed).
    virtual void sleepUntil(TimePoint t) = 0;
};

class SteadyClock : public Clock {
  public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    // The standard library's sleep_until on a steady clock is a single sleep_for, and a Windows
    // sleep may end before the steady clock (the performance counter) reaches t: a simulated
    // unit's read would then time out before its reply deadline. It sleeps again until then.
    void sleepUntil(TimePoint t) override {
        while (now() < t) std::this_thread::sleep_until(t);
    }
};

inline Clock& steadyClock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace core
