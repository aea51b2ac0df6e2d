#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "sweep/sweepmachine.h"
#include "sweep/sweepplan.h"

namespace sweep {

// A sweep of one fixed plan with a fixed dwell, a number of passes or until stopped: how quor and
// the server sweep. A run whose passes are done leaves the unit at the plan's end frequency
// (SweepPlan::endFrequency), as the window's end-of-run sequence does.
class PlannedSweep : public SweepHost {
  public:
    // passes: nullopt runs until stopped. fmin: where a finished list sweep leaves the unit.
    PlannedSweep(SweepPlan plan, std::chrono::microseconds dwell, std::optional<int> passes,
                 std::optional<double> fmin)
        : m_plan(std::move(plan)), m_dwell(dwell), m_passes(passes), m_fmin(fmin) {}

    // Off: the pass that is running is the last one. On: passes go on until stopped.
    void setContinuous(bool continuous) {
        m_passes = continuous ? std::nullopt : std::optional<int>(m_begun);
    }
    bool continuous() const { return !m_passes.has_value(); }
    const SweepPlan& plan() const { return m_plan; }
    int passesBegun() const { return m_begun; }
    std::uint64_t stepsSent() const { return m_steps; }

    // Called for each step as its command goes out (step counts from 1 over all passes).
    void setStepObserver(std::function<void(std::uint64_t step, int pass, double mhz)> observer) {
        m_observer = std::move(observer);
    }
    void setEndObserver(std::function<void(RunEnd, const std::string& unanswered)> observer) {
        m_onEnd = std::move(observer);
    }

    std::optional<SweepPlan> beginPass(bool first) override;
    bool repeats() override { return !m_passes || m_begun < *m_passes; }
    // The plan's dwell for the point sent last, or the sweep's one dwell.
    std::chrono::microseconds dwell() override;
    std::optional<EndCommand> endOfRun(const SweepPlan& lastPass) override;
    void sending(double mhz) override;
    void notSent(double /*mhz*/) override { ++m_point; }
    // The point of the pass sent last (0-based), once one has been.
    std::optional<std::size_t> currentPoint() const {
        return m_point == 0 ? std::nullopt : std::optional<std::size_t>(m_point - 1);
    }
    void runEnded(RunEnd how, const std::string& unanswered) override {
        if (m_onEnd) m_onEnd(how, unanswered);
    }

  private:
    SweepPlan m_plan;
    std::chrono::microseconds m_dwell;
    std::optional<int> m_passes;
    std::optional<double> m_fmin;
    int m_begun = 0;
    std::uint64_t m_steps = 0;
    std::size_t m_point = 0;  // points of this pass sent (or not sendable) so far
    std::function<void(std::uint64_t, int, double)> m_observer;
    std::function<void(RunEnd, const std::string&)> m_onEnd;
};

}  // namespace sweep
