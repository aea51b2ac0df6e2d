#include "sweep/plannedsweep.h"

#include "unit/commands.h"

namespace sweep {

std::optional<SweepPlan> PlannedSweep::beginPass(bool first) {
    if (first) {
        m_begun = 0;
        m_steps = 0;
    }
    ++m_begun;
    return m_plan;
}

std::optional<SweepHost::EndCommand> PlannedSweep::endOfRun(const SweepPlan& lastPass) {
    const auto end = lastPass.endFrequency(m_fmin);
    if (!end) return std::nullopt;
    return EndCommand{unit::frequencyCommand(*end), *end};
}

void PlannedSweep::sending(double mhz) {
    ++m_steps;
    if (m_observer) m_observer(m_steps, m_begun, mhz);
}

}  // namespace sweep
