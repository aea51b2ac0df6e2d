#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instrument/settingrules.h"
#include "sweep/plannedsweep.h"
#include "sweep/sweepmachine.h"
#include "tango/unitaccess.h"

namespace tango {

// Where a device's sweep is: what the attributes SweepRunning, SweepStep and SweepPass show.
struct SweepProgress {
    bool running = false;
    std::uint64_t step = 0;  // steps sent since the sweep started, over all its passes
    int pass = 0;            // the pass it is on, from 1
    bool operator==(const SweepProgress&) const = default;
};

// A device's sweep: the one sweep machine with a fixed plan, its passes repeated until stopped,
// each step's command exchanged with the unit by whoever drives it (advance, wakeAt). Starting
// one checks everything with the setting rules first and sends nothing when it refuses. The
// device server's choices of the machine's options: a stop sends nothing and leaves the unit on
// its step; a second start while one runs is refused. Not thread-safe: the device drives it
// under its monitor.
class DeviceSweep {
  public:
    using Clock = std::chrono::steady_clock;

    // name: the unit as the operator knows it ("unit 10237").
    DeviceSweep(UnitAccess& unit, std::string name);

    // start Hz, stop Hz, step Hz (its size: the direction comes from start and stop), dwell s.
    // A dwell of 0 arms a triggered sweep: nothing is sent until a trigger, and each trigger
    // sends the next point. Throws DeviceRefusal.
    void startLinear(const std::vector<double>& numbers, const instrument::UnitFacts& facts);
    // dwell s, then the frequencies in Hz in the order they are sent. Throws DeviceRefusal.
    void startList(const std::vector<double>& numbers, const instrument::UnitFacts& facts);
    void stop();
    // The next point of a triggered sweep, sent by advance at once (or when the last point's
    // shortest dwell has passed). Throws DeviceRefusal when no triggered sweep runs.
    void trigger();
    bool triggered() const { return m_triggered; }

    bool running() const { return m_machine.running(); }
    SweepProgress progress() const;
    // Why the last sweep ended by itself (its unit did not answer), in operator words; empty
    // while one runs and after a stop.
    const std::string& endWords() const { return m_endWords; }

    // Does what is due at `now`: at most one exchange with the unit. Gives the frequency of the
    // step that was sent and answered, in MHz.
    std::optional<double> advance(Clock::time_point now);
    // When advance has something to do next; nullopt when nothing is left.
    std::optional<Clock::time_point> wakeAt(Clock::time_point now) const;

  private:
    void begin(sweep::SweepPlan plan, double dwellSeconds, const instrument::UnitFacts& facts);

    UnitAccess& m_unit;
    std::string m_name;
    sweep::SweepMachine m_machine{
        sweep::SweepOptions{.stopSendsCurrent = false, .nestedRuns = false}};
    // The plan of a sweep that ended stays until the next start: the machine may still hold a
    // command of it.
    std::unique_ptr<sweep::PlannedSweep> m_planned;
    std::string m_endWords;
    bool m_triggered = false;
    std::uint64_t m_triggers = 0;  // triggers whose point has not gone out yet
};

}  // namespace tango
