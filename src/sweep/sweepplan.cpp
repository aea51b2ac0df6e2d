#include "sweep/sweepplan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "unit/numbers.h"

namespace sweep {

std::string encodingRefusal(ListEncoding encoding) {
    return encodingName(encoding) + " text, not read: save it as UTF-8 or ANSI";
}

LimitedRange limitToUnitRange(double start, double stop, std::optional<double> fmin,
                              std::optional<double> fmax) {
    LimitedRange r{start, stop, false, false};
    auto limit = [](double& value, bool& limited, bool below, double bound) {
        if (below ? value < bound : value > bound) {
            value = bound;
            limited = true;
        }
    };
    if (fmin) limit(r.start, r.startLimited, true, *fmin - kRangeMargin);
    if (fmax) limit(r.start, r.startLimited, false, *fmax + kRangeMargin);
    if (fmax) limit(r.stop, r.stopLimited, false, *fmax + kRangeMargin);
    if (fmin) limit(r.stop, r.stopLimited, true, *fmin - kRangeMargin);
    return r;
}

int dwellMilliseconds(double value) {
    if (std::isnan(value)) return 0;
    double whole = std::floor(value);
    const double fraction = value - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
    constexpr double kLow = std::numeric_limits<int>::min();
    constexpr double kHigh = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(whole, kLow, kHigh));
}

std::string lineNumbersText(const std::vector<std::uint64_t>& lines, std::uint64_t count) {
    const std::size_t shown = std::min<std::size_t>(lines.size(), ListLoad::kKeptSkippedLines);
    count = std::max<std::uint64_t>(count, shown);
    std::string out = count == 1 ? "line " : "lines ";
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) out += (i + 1 == count) ? " and " : ", ";
        out += std::to_string(lines[i]);
    }
    if (count > shown) out += " and " + std::to_string(count - shown) + " more";
    return out;
}

std::string listLoadNotes(const ListLoad& load) {
    if (!load.readableEncoding()) return encodingRefusal(load.encoding);
    std::string notes;
    if (load.skippedLineCount > 0) {
        notes += lineNumbersText(load.skippedLines, load.skippedLineCount) +
                 " skipped (not a frequency)";
    }
    if (load.ignoredFrequencies > 0) {
        if (!notes.empty()) notes += "; ";
        notes += "only the first " + std::to_string(kMaxListEntries) + " frequencies used, " +
                 std::to_string(load.ignoredFrequencies) + " ignored";
    }
    return notes;
}

bool withinUnitRange(double mhz, std::optional<double> fmin, std::optional<double> fmax) {
    if (fmin && !(mhz >= *fmin - kRangeMargin)) return false;
    if (fmax && !(mhz <= *fmax + kRangeMargin)) return false;
    return true;
}

std::vector<std::uint64_t> linesBeyondUnitRange(const ListLoad& load, std::optional<double> fmin,
                                                std::optional<double> fmax) {
    std::vector<std::uint64_t> lines;
    const std::size_t count = std::min(load.frequencies.size(), load.frequencyLines.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (withinUnitRange(unit::roundToPlainForm(load.frequencies[i]), fmin, fmax)) continue;
        // Several entries of one line (commas) name it once.
        if (lines.empty() || lines.back() != load.frequencyLines[i])
            lines.push_back(load.frequencyLines[i]);
    }
    return lines;
}

SweepPlan SweepPlan::linear(double start, double stop, double step) {
    SweepPlan plan;
    plan.m_start = start;
    plan.m_stop = stop;
    plan.m_step = step;
    plan.m_current = start;
    return plan;
}

SweepPlan SweepPlan::grid(double start, double stop, double step) {
    SweepPlan plan = linear(start, stop, step);
    plan.m_grid = true;
    return plan;
}

double SweepPlan::gridTolerance(double start, double stop, double step) {
    const double magnitude = std::max(std::abs(start), std::abs(stop));
    return std::min(std::abs(step) / 4, 1e-9 * std::abs(step) + 1e-12 * magnitude);
}

double SweepPlan::gridPoints(double start, double stop, double step) {
    if (step == 0.0) return start == stop ? 1.0 : 0.0;
    const double span = (stop - start) / step;
    if (!(span >= -1e-9)) return 0.0;
    const double tolerance = gridTolerance(start, stop, step) / std::abs(step);
    return std::floor(std::max(span, 0.0) + tolerance) + 1.0;
}

double SweepPlan::stepAfter(double running) const {
    if (!m_grid || m_step == 0.0) return running + m_step;
    const double k = std::round((running - m_start) / m_step) + 1.0;
    const double next = m_start + k * m_step;
    return std::abs(next - m_stop) <= gridTolerance(m_start, m_stop, m_step) ? m_stop : next;
}

std::optional<double> SweepPlan::following(double running) const {
    const double next = stepAfter(running);
    if (!goesOn(next, m_stop, m_step)) return std::nullopt;
    return next;
}

SweepPlan SweepPlan::list(std::vector<double> frequencies) {
    SweepPlan plan;
    plan.m_isList = true;
    plan.m_list = std::move(frequencies);
    for (double& f : plan.m_list) f = unit::roundToPlainForm(f);
    if (!plan.m_list.empty()) {
        plan.m_start = plan.m_list.front();
        plan.m_stop = plan.m_list.back();
    }
    return plan;
}

std::optional<double> SweepPlan::next() {
    if (m_isList) {
        if (m_index >= m_list.size()) return std::nullopt;
        return m_list[m_index++];
    }
    if (!goesOn(m_current, m_stop, m_step)) return std::nullopt;
    const double frequency = m_current;
    m_current = stepAfter(m_current);
    return frequency;
}

void SweepPlan::restart() {
    m_index = 0;
    m_current = m_start;
}

std::optional<std::uint64_t> SweepPlan::stepsPerPass() const {
    if (m_isList) return m_list.size();
    if (m_step == 0.0) {
        if (m_start <= m_stop) return std::nullopt;
        return 0;
    }
    constexpr double kMost = 1e18;
    if (m_grid)
        return static_cast<std::uint64_t>(std::min(gridPoints(m_start, m_stop, m_step), kMost));
    const double span = (m_stop - m_start) / m_step;
    if (!(span >= 0.0)) return 0;
    // An estimate for progress only: the accumulated sum may land just beyond Stop and drop the
    // last step, or (as here, where 0.3 / 0.1 is 2.9999999999999996) just before it.
    constexpr double kSlack = 1e-9;
    return static_cast<std::uint64_t>(std::floor(std::min(span + kSlack, kMost))) + 1;
}

std::optional<double> SweepPlan::endFrequency(std::optional<double> fmin) const {
    if (!m_isList) return m_start;
    if (fmin) return *fmin;
    if (m_list.empty()) return std::nullopt;
    return m_list.back();
}

}  // namespace sweep
