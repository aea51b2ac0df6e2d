#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <vector>

#include "cli/sweptunits.h"
#include "core/eventpump.h"
#include "sweep/plannedsweep.h"
#include "sweep/steprecord.h"
#include "sweep/steptiming.h"
#include "sweep/sweepmachine.h"

namespace cli {

// Drives quor's sweep over its units: the sweep machine's commands on the tool's event pump, as
// sweep::PumpDriver does for one exchanger, each point with its level and to every unit; and
// the sweep paced by standard input instead of the dwell. Every step to every unit becomes a
// sweep::StepRecord with the times of its own exchange.
class StepDriver {
  public:
    using Recorder = std::function<void(const sweep::StepRecord&)>;

    StepDriver(sweep::SweepMachine& machine, sweep::PlannedSweep& planned, SweptUnits& units,
               core::EventPump& pump)
        : m_machine(machine), m_planned(planned), m_units(units), m_pump(pump) {}

    // Asked after every wake-up: true performs Stop on the machine (Ctrl+C).
    void setStopRequest(std::function<bool()> stopRequested) {
        m_stopRequested = std::move(stopRequested);
    }
    void setRecorder(Recorder recorder) { m_record = std::move(recorder); }

    // The dwell-timed sweep: runs the machine until it has nothing left to do.
    void runUntilIdle();

    // The sweep paced by `in`: one line read, one point sent, until the end of `in`, Ctrl+C
    // (which sends the current point once more) or the end of the planned passes (the unit left
    // on the last point). `stepped` hears each point once every unit has it.
    void runOnLines(std::istream& in,
                    const std::function<void(const std::vector<sweep::StepRecord>&)>& stepped);
    // For runOnLines: whether it ended by Ctrl+C, the steps and passes, and how long after its
    // line each point went out.
    bool stoppedByInterrupt() const { return m_interrupted; }
    std::uint64_t linesStepped() const { return m_index; }
    int linePasses() const { return m_linePasses; }
    std::optional<double> lastPoint() const { return m_lastPoint; }
    const sweep::StepTiming& lineTiming() const { return m_lineTiming; }

  private:
    // Sends one point to every unit and records it; the outcome as the machine takes it.
    sweep::ExchangeOutcome sendPoint(double mhz, const std::string& command,
                                     std::optional<double> level, std::uint64_t pass,
                                     std::optional<std::chrono::steady_clock::time_point> due,
                                     std::vector<sweep::StepRecord>* records);

    sweep::SweepMachine& m_machine;
    sweep::PlannedSweep& m_planned;
    SweptUnits& m_units;
    core::EventPump& m_pump;
    std::function<bool()> m_stopRequested;
    Recorder m_record;
    std::uint64_t m_index = 0;
    // Where the dwell before the next step started (the last reply of the step before), and how
    // long it was asked to be.
    std::optional<std::chrono::steady_clock::time_point> m_dwellStart;
    std::chrono::microseconds m_dwellAsked{0};
    bool m_interrupted = false;
    int m_linePasses = 0;
    std::optional<double> m_lastPoint;
    sweep::StepTiming m_lineTiming;
};

}  // namespace cli
