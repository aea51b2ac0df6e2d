#pragma once

#include <cstddef>
#include <deque>
#include <ostream>

#include "sweep/steprecord.h"

namespace forms {

// The steps of the window's last sweep with the times of their exchanges, for File > Save
// Sweep Log: at most kMaxSteps, the oldest dropped first, so a sweep left running for days
// holds a bounded store. A new sweep begins it afresh.
class SweepStepLog {
  public:
    static constexpr std::size_t kMaxSteps = 100000;

    void begin() { m_steps.clear(); }
    void add(const sweep::StepRecord& step) {
        m_steps.push_back(step);
        while (m_steps.size() > kMaxSteps) m_steps.pop_front();
        m_anySweep = true;
    }
    const std::deque<sweep::StepRecord>& steps() const { return m_steps; }
    // Whether a sweep has run since the window started.
    bool anySweep() const { return m_anySweep; }

    // The header line and a row per step, in the columns of quor sweep --log.
    void writeCsv(std::ostream& out) const;

  private:
    std::deque<sweep::StepRecord> m_steps;
    bool m_anySweep = false;
};

}  // namespace forms
