#include "sweep/sweeprunner.h"

#include <algorithm>

#include "unit/commands.h"

namespace sweep {

namespace {

// A pass that sends nothing still waits this long, so a continuous sweep over nothing does not
// spin the processor.
constexpr int kMinEmptyPassWaitMs = 20;

}  // namespace

void SweepRunner::send(double mhz, SweepOutcome& outcome) {
    // A frequency whose command cannot be written within the unit's limit is not sent at all: a
    // cut command would set another frequency.
    const std::string command = unit::frequencyCommand(mhz);
    if (command.empty()) return;
    m_unit.exchange(command);
    outcome.leftAt = mhz;
}

bool SweepRunner::waitUntil(core::EventPump::Clock::time_point deadline) {
    for (;;) {
        if (stopRequested()) return false;
        if (m_pump.now() >= deadline) return true;
        m_pump.waitForEventsUntil(deadline);
    }
}

bool SweepRunner::runPass(SweepPlan& plan, const SweepSettings& settings, SweepOutcome& outcome) {
    const auto dwell = std::chrono::milliseconds(std::max(settings.dwellMs, 0));
    bool stepped = false;
    while (const auto mhz = plan.next()) {
        if (stopRequested()) return false;
        send(*mhz, outcome);
        stepped = true;
        ++outcome.steps;
        if (m_observer) m_observer(outcome.steps, outcome.passes, *mhz);
        // The dwell counts from the reply, as the console's does.
        const auto deadline = m_pump.now() + dwell;
        if (!waitUntil(deadline)) return false;
        outcome.timing.record(m_pump.now() - deadline);
    }
    if (!stepped && !settings.passes) {
        const int wait = std::max(settings.dwellMs, kMinEmptyPassWaitMs);
        if (!waitUntil(m_pump.now() + std::chrono::milliseconds(wait))) return false;
    }
    return !stopRequested();
}

SweepOutcome SweepRunner::run(SweepPlan& plan, const SweepSettings& settings) {
    SweepOutcome outcome;
    while (!settings.passes || outcome.passes < *settings.passes) {
        plan.restart();
        ++outcome.passes;
        if (!runPass(plan, settings, outcome)) {
            outcome.stopped = true;
            // Like the console's Stop: the step's frequency once more, so the unit is surely on it.
            if (outcome.leftAt) send(*outcome.leftAt, outcome);
            return outcome;
        }
    }
    if (const auto end = plan.endFrequency(settings.fmin)) send(*end, outcome);
    return outcome;
}

}  // namespace sweep
