#include "sweep/plannedsweep.h"

#include "unit/commands.h"

namespace sweep {

std::optional<SweepPlan> PlannedSweep::beginPass(bool first) {
    if (first) {
        m_begun = 0;
        m_steps = 0;
    }
    ++m_begun;
    m_point = 0;
    return m_plan;
}

std::optional<SweepHost::EndCommand> PlannedSweep::endOfRun(const SweepPlan& lastPass) {
    const auto end = lastPass.endFrequency(m_fmin);
    if (!end) return std::nullopt;
    return EndCommand{unit::frequencyCommand(*end), *end};
}

std::chrono::microseconds PlannedSweep::dwell() {
    if (const auto point = currentPoint()) {
        if (const auto own = m_plan.dwellAt(*point)) return *own;
    }
    return m_dwell;
}

void PlannedSweep::sending(double mhz) {
    ++m_steps;
    ++m_point;
    if (m_observer) m_observer(m_steps, m_begun, mhz);
}

}  // namespace sweep
