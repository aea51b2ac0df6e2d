#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scpi/sweeppoints.h"
#include "scpi/unitbus.h"

namespace scpi {

// Runs a sweep of one unit on the network thread: each step sends the frequency, then waits
// the dwell on a timer from the moment the reply arrived (the dwell of the console's sweeps).
// Nothing polls. A sweep belongs to the unit, not to a client: it goes on when the client that
// started it leaves, and ends after its single pass, or on stop().
class SweepRunner {
  public:
    using Clock = std::chrono::steady_clock;

    struct Step {
        double mhz = 0.0;
        Clock::time_point sent;
        Clock::time_point received;
    };

    SweepRunner(asio::any_io_executor executor, UnitBus& bus, int unit);

    // False when a sweep is running already.
    bool start(SweepPoints points, std::chrono::microseconds dwell, bool continuous);
    // Ends the sweep: no further command goes out; the unit stays on the step it was on.
    void stop();
    // Off: the pass that is running is the last one.
    void setContinuous(bool continuous) { m_continuous = continuous; }
    bool running() const { return m_running; }
    bool continuous() const { return m_continuous; }
    // Completes once the sweep running when it was called has ended (at once when none runs).
    asio::awaitable<void> waitUntilEnded();

    // Called when a step finds the unit gone; the sweep ends.
    void setFaultHandler(std::function<void(const std::string&)> handler) {
        m_onFault = std::move(handler);
    }
    // The most recent steps (at most kStepHistory), oldest first: the timing record.
    const std::vector<Step>& recentSteps() const { return m_steps; }
    static constexpr std::size_t kStepHistory = 4096;

  private:
    asio::awaitable<void> run(SweepPoints points, std::chrono::microseconds dwell);
    void record(const Step& step);
    void finish();

    asio::any_io_executor m_executor;
    UnitBus& m_bus;
    int m_unit;
    asio::steady_timer m_dwell;
    asio::steady_timer m_ended;  // never expires; cancelled to wake those waiting for the end
    bool m_running = false;
    bool m_continuous = false;
    bool m_stopRequested = false;
    std::uint64_t m_generation = 0;
    std::vector<Step> m_steps;
    std::function<void(const std::string&)> m_onFault;
};

}  // namespace scpi
