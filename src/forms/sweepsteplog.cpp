#include "forms/sweepsteplog.h"

namespace forms {

void SweepStepLog::writeCsv(std::ostream& out) const {
    out << sweep::stepLogHeader(false) << '\n';
    for (const sweep::StepRecord& step : m_steps) out << sweep::stepLogRow(step, false) << '\n';
}

}  // namespace forms
