#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/eventpump.h"
#include "sweep/steptiming.h"
#include "sweep/sweepplan.h"
#include "usb/exchanger.h"

namespace sweep {

struct SweepSettings {
    int dwellMs = 50;
    std::optional<int> passes = 1;  // nullopt: continuous, until stopped
    // The unit's Fmin, where a finished list sweep leaves the unit.
    std::optional<double> fmin;
};

struct SweepOutcome {
    std::uint64_t steps = 0;
    int passes = 0;  // passes begun
    bool stopped = false;
    std::optional<double> leftAt;  // the frequency the unit was last sent
    StepTiming timing;
};

// Runs a sweep plan on a unit without a window: each step sends the
// set-frequency command, then waits the dwell from the moment the exchange returned, sleeping in
// the event pump until the deadline (no polling). A stop request ends the sweep at once, even in
// the middle of a dwell, and sends the frequency of that step once more, so the unit is left on a
// known frequency; a sweep that ends by itself sends the plan's end frequency, as the console's
// end-of-run sequence does. A frequency that has no command (unit::frequencyCommand gives none)
// is skipped, not sent cut; callers check their plan's frequencies before they run it.
class SweepRunner {
  public:
    SweepRunner(usb::Exchanger& exchanger, core::EventPump& pump)
        : m_unit(exchanger), m_pump(pump) {}

    void setStopRequest(std::function<bool()> stopRequested) {
        m_stopRequested = std::move(stopRequested);
    }
    // Called after each step's command went out (step counts from 1 over all passes).
    void setStepObserver(std::function<void(std::uint64_t step, int pass, double mhz)> observer) {
        m_observer = std::move(observer);
    }

    SweepOutcome run(SweepPlan& plan, const SweepSettings& settings);

  private:
    bool stopRequested() const { return m_stopRequested && m_stopRequested(); }
    void send(double mhz, SweepOutcome& outcome);
    // Waits until the deadline; false when a stop request cut it short.
    bool waitUntil(core::EventPump::Clock::time_point deadline);
    bool runPass(SweepPlan& plan, const SweepSettings& settings, SweepOutcome& outcome);

    usb::Exchanger& m_unit;
    core::EventPump& m_pump;
    std::function<bool()> m_stopRequested;
    std::function<void(std::uint64_t, int, double)> m_observer;
};

}  // namespace sweep
