#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scpi/unitbus.h"
#include "sweep/steptiming.h"
#include "sweep/sweepplan.h"

namespace scpi {

// Runs a sweep plan on one unit on the network thread: each step sends the frequency, then
// waits the dwell on a timer from the moment the reply arrived (the dwell of the console's
// sweeps). Nothing polls and no thread sleeps. A sweep belongs to the unit, not to a client: it
// goes on when the client that started it leaves. A single sweep ends after its pass by sending
// the plan's end frequency, as the console's end-of-run sequence does; stop() ends any sweep
// at once and leaves the unit on the step it was on.
class UnitSweep {
  public:
    using Clock = std::chrono::steady_clock;

    struct Step {
        double mhz = 0.0;
        Clock::time_point sent;
        Clock::time_point received;
    };

    UnitSweep(asio::any_io_executor executor, UnitBus& bus, int unit);

    // False when a sweep is running already. `fmin` is where a finished list sweep leaves the unit.
    bool start(sweep::SweepPlan plan, std::chrono::microseconds dwell, bool continuous,
               std::optional<double> fmin);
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
    // How late each step went out against its dwell's deadline, since the last start.
    const sweep::StepTiming& timing() const { return m_timing; }
    // The most recent steps (at most kStepHistory), oldest first.
    const std::vector<Step>& recentSteps() const { return m_steps; }
    static constexpr std::size_t kStepHistory = 4096;

  private:
    asio::awaitable<void> run(sweep::SweepPlan plan, std::chrono::microseconds dwell,
                              std::optional<double> fmin);
    asio::awaitable<bool> send(double mhz);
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
    sweep::StepTiming m_timing;
    std::vector<Step> m_steps;
    std::function<void(const std::string&)> m_onFault;
};

}  // namespace scpi
