/*
 * Describes a sweep pass either as start, signed step and count, from which each point is computed
 * on request, or as a stored list; size() and at() hide which.
 */
#include "scpi/sweeppoints.h"

#include <cmath>

#include "unit/numbers.h"

namespace scpi {

SweepPoints SweepPoints::linear(double start, double stop, double step) {
    SweepPoints points;
    points.m_start = start;
    const double span = stop - start;
    const double magnitude = std::abs(step);
    // A zero step or a non-finite span yields a single point at start.
    if (magnitude <= 0.0 || !std::isfinite(span)) {
        points.m_count = 1;
        return points;
    }
    points.m_step = span < 0.0 ? -magnitude : magnitude;
    // A stop that lies on the grid but a rounding error short of it still belongs to the pass.
    const double steps = std::floor(std::abs(span) / magnitude + 1e-9);
    // The start counts too: 10 to 20 by 3 gives 3 steps and 4 points, ending at 19.
    points.m_count = static_cast<std::uint64_t>(steps) + 1;
    return points;
}

SweepPoints SweepPoints::list(std::vector<double> frequencies) {
    SweepPoints points;
    points.m_isList = true;
    points.m_list = std::move(frequencies);
    return points;
}

std::uint64_t SweepPoints::size() const {
    return m_isList ? m_list.size() : m_count;
}

double SweepPoints::at(std::uint64_t k) const {
    // Unchecked: k must be below size().
    if (m_isList) return m_list[static_cast<std::size_t>(k)];
    return unit::roundTo15(m_start + static_cast<double>(k) * m_step);
}

}  // namespace scpi
