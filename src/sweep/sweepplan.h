#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sweep/freqlist.h"

namespace sweep {

// MHz beyond the unit's own limits that a sweep still accepts.
inline constexpr double kRangeMargin = 100.0;

// Start and stop after the limits of a run: each below Fmin - 100 MHz or above Fmax + 100 MHz is
// brought onto that bound. The tests run in the console's order (Start low, Start high, Stop high,
// Stop low), so with Fmin above Fmax the later test wins. A missing limit tests nothing.
struct LimitedRange {
    double start = 0.0;
    double stop = 0.0;
    bool startLimited = false;
    bool stopLimited = false;
};
LimitedRange limitToUnitRange(double start, double stop, std::optional<double> fmin,
                              std::optional<double> fmax);

// A dwell in milliseconds: the nearest integer, an exact half going to the even neighbour,
// clamped to the 32-bit range; NaN gives 0.
int dwellMilliseconds(double value);

// What a list file's reading skipped or ignored, for one line of report; empty when nothing was.
// "lines 3 and 7 skipped (not a frequency); only the first 1001 frequencies used, 4 ignored"
// A file in an encoding that is not read gives only encodingRefusal's
// "UTF-16 (little-endian) text, not read: save it as UTF-8 or ANSI".
std::string listLoadNotes(const ListLoad& load);
std::string encodingRefusal(ListEncoding encoding);

// Whether a frequency lies within the unit's range widened by kRangeMargin (Fmin - 100 MHz to
// Fmax + 100 MHz, both ends in); a missing limit tests nothing.
bool withinUnitRange(double mhz, std::optional<double> fmin, std::optional<double> fmax);

// The file lines of a list's frequencies that lie beyond the unit's range widened by
// kRangeMargin, taken as the sweep sends them (rounded to 15 digits); each line once, in file
// order.
std::vector<std::uint64_t> linesBeyondUnitRange(const ListLoad& load, std::optional<double> fmin,
                                                std::optional<double> fmax);

// Line numbers for a report: "line 4", "lines 4 and 9", or the first few of `count` lines and
// how many more: "lines 1, 2, 3, 4, 5 and 2 more".
std::string lineNumbersText(const std::vector<std::uint64_t>& lines, std::uint64_t count);

// The frequencies of one sweep pass, as the console's Run produces them: a linear pass adds the
// step to the running frequency (so rounding accumulates exactly as there) and continues while it
// has not passed Stop; a list pass gives the list's entries rounded to 15 significant digits.
// A grid pass (an instrument's linear sweep of so many points) sends Start + k * Step instead, so
// nothing accumulates, and a frequency within rounding of Stop is Stop: both ends are sent.
class SweepPlan {
  public:
    static SweepPlan linear(double start, double stop, double step);
    static SweepPlan grid(double start, double stop, double step);
    static SweepPlan list(std::vector<double> frequencies);

    // The points of a grid pass from start to stop (both ends when the step divides the span):
    // what stepsPerPass counts, as a number that may be too large for an integer.
    static double gridPoints(double start, double stop, double step);

    // Whether a linear pass goes on at mhz: at or below Stop for a step of 0 or more, at or above
    // it for a negative step.
    static bool goesOn(double mhz, double stop, double step) {
        return step < 0 ? mhz >= stop : mhz <= stop;
    }

    // The next frequency of the pass, or nullopt when the pass has ended.
    std::optional<double> next();
    // The linear pass's frequency after `running`, where it goes on to, or nullopt when the pass
    // ends there.
    std::optional<double> following(double running) const;
    // Begins the pass again from its first frequency.
    void restart();

    bool isList() const { return m_isList; }
    // Steps in one pass; nullopt when a pass never ends by itself (a step of 0).
    std::optional<std::uint64_t> stepsPerPass() const;
    // Where the unit is left when a pass ends without being stopped: Start for a linear sweep;
    // for a list, the unit's Fmin (the console's end-of-list sequence), or the list's last
    // entry when Fmin is unknown; nullopt for an empty list without Fmin.
    std::optional<double> endFrequency(std::optional<double> fmin) const;

    double start() const { return m_start; }
    double stop() const { return m_stop; }
    double step() const { return m_step; }
    const std::vector<double>& frequencies() const { return m_list; }

    // A list's dwell after each point and the level sent before it: none (the sweep's one dwell,
    // the level left as it is), one value for every point, or one value per point.
    void setPointDwells(std::vector<std::chrono::microseconds> dwells) {
        m_dwells = std::move(dwells);
    }
    void setPointLevels(std::vector<double> levels) { m_levels = std::move(levels); }
    std::optional<std::chrono::microseconds> dwellAt(std::size_t point) const {
        return valueAt(m_dwells, point);
    }
    std::optional<double> levelAt(std::size_t point) const { return valueAt(m_levels, point); }

  private:
    SweepPlan() = default;

    template <typename T>
    static std::optional<T> valueAt(const std::vector<T>& values, std::size_t point) {
        if (values.empty()) return std::nullopt;
        return values.size() == 1 ? values.front() : values.at(point % values.size());
    }

    // The frequency one step after `running`, however far that is.
    double stepAfter(double running) const;
    // How near Stop a grid frequency is taken for Stop: far above the rounding of Start + k * Step,
    // far below a step.
    static double gridTolerance(double start, double stop, double step);

    bool m_isList = false;
    bool m_grid = false;
    double m_start = 0.0;
    double m_stop = 0.0;
    double m_step = 0.0;
    double m_current = 0.0;
    std::vector<double> m_list;
    std::vector<std::chrono::microseconds> m_dwells;
    std::vector<double> m_levels;
    std::size_t m_index = 0;
};

}  // namespace sweep
