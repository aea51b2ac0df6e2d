#include "sweep/steptiming.h"

#include <algorithm>
#include <cmath>

namespace sweep {

void StepTiming::record(std::chrono::nanoseconds lateness) {
    ++m_count;
    m_max = m_count == 1 ? lateness : std::max(m_max, lateness);
    if (m_samples.size() < kMaxSamples) {
        m_samples.push_back(lateness);
        return;
    }
    // Reservoir sampling: every step so far has the same chance to be in the sample.
    std::uniform_int_distribution<std::uint64_t> pick(0, m_count - 1);
    if (const auto slot = pick(m_random); slot < kMaxSamples) m_samples[slot] = lateness;
}

std::chrono::nanoseconds StepTiming::quantile(double q) const {
    if (m_samples.empty()) return std::chrono::nanoseconds(0);
    std::vector<std::chrono::nanoseconds> sorted = m_samples;
    // Nearest rank: the smallest sample with at least q of all samples at or below it.
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    const std::size_t index = std::clamp<std::size_t>(rank, 1, sorted.size()) - 1;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index),
                     sorted.end());
    return sorted[index];
}

}  // namespace sweep
