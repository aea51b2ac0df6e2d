/*
 * Decides whether a value may be given to a unit or its sweep, and words the refusal when it may
 * not. check asks limitsOf for the range, which comes from constants, the unit's facts or the
 * present sweep, depending on the setting; within then takes or rejects the value, and
 * refusalWords writes the sentence for a passed limit. checkLinearSweep puts a sweep's ends and
 * step through check and adds the direction. No state is kept: everything works from its arguments
 * and a constant table.
 */
#include "instrument/settingrules.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "sweep/sweepplan.h"
#include "unit/numbers.h"

namespace instrument {

namespace {

// Both the smallest step allowed and the step that gives the largest number of points.
constexpr double kMinStepMhz = 1e-6;  // 1 Hz
constexpr double kDefaultStepMhz = 50.0;
constexpr double kMicrosecondsPerSecond = 1e6;

// ruleOf indexes this table by the enum's value, so the rows must stand in the order of Setting; a
// new setting needs its row at the same position and a larger array size.
constexpr std::array<SettingRule, 12> kRules = {{
    {Setting::Frequency, "frequency", Quantity::Frequency, false, WhileSweeping::Refused},
    {Setting::Start, "start frequency", Quantity::Frequency, false, WhileSweeping::Refused},
    {Setting::Stop, "stop frequency", Quantity::Frequency, false, WhileSweeping::Refused},
    {Setting::Step, "step", Quantity::Frequency, false, WhileSweeping::Refused},
    {Setting::Center, "center frequency", Quantity::Frequency, false, WhileSweeping::Refused},
    {Setting::Span, "span", Quantity::Frequency, false, WhileSweeping::Refused},
    {Setting::Points, "number of points", Quantity::Count, false, WhileSweeping::Refused},
    {Setting::Dwell, "dwell", Quantity::Time, false, WhileSweeping::Refused},
    {Setting::Level, "level", Quantity::Level, true, WhileSweeping::BetweenSteps},
    {Setting::Output, "output", Quantity::Switch, false, WhileSweeping::BetweenSteps},
    {Setting::List, "list", Quantity::Points, false, WhileSweeping::Refused},
    {Setting::SweepOffset, "sweep offset", Quantity::Frequency, false, WhileSweeping::Refused},
}};

double seconds(std::chrono::microseconds time) {
    return static_cast<double>(time.count()) / kMicrosecondsPerSecond;
}

// The points of a linear sweep between two ends with a step (a size), as the sweep sends them.
double pointsOver(double start, double stop, double stepMhz) {
    // The ends are put in ascending order, so a downward sweep counts the same points as the
    // upward one.
    return sweep::SweepPlan::gridPoints(std::min(start, stop), std::max(start, stop), stepMhz);
}

// The default facts, 0 to 0 MHz, fail here, so a unit whose range was never filled in gets no
// frequency limits rather than a range of nothing. Infinite, NaN, equal and crossed ends fail too.
bool hasFrequencyRange(const UnitFacts& unit) {
    return std::isfinite(unit.fminMhz) && std::isfinite(unit.fmaxMhz) && unit.fminMhz > 0.0 &&
           unit.fminMhz < unit.fmaxMhz;
}

// `limit` must be the bound that `above` names, since the sentence quotes it as the one passed.
// Value and limit are both in the setting's base unit (MHz, seconds, dBm) and are converted here
// for display.
std::string refusalWords(Setting setting, double value, bool above, double limit) {
    const SettingRule& rule = ruleOf(setting);
    const std::string shown = inOperatorUnits(rule.quantity, value);
    const std::string bound = inOperatorUnits(rule.quantity, limit);
    const std::string side = above ? " is above " : " is below ";
    switch (setting) {
        case Setting::Frequency:
        case Setting::Start:
        case Setting::Stop:
        case Setting::Center:
            return shown + side + "this unit's " + bound;
        case Setting::Step:
            return above ? "a step of " + shown + " is wider than this unit's whole range, " + bound
                         : "a step of " + shown + " is below the smallest step, " + bound;
        case Setting::Span:
            return "a span of " + shown + " does not fit this unit's range around its center; " +
                   bound + " at most";
        case Setting::Points:
            return above ? shown + " points are more than the " + bound + " this span holds"
                         : "a sweep needs at least " + bound + " points";
        case Setting::Dwell:
            return above ? "a dwell of " + shown + " is longer than the longest, " + bound
                         : "a dwell of " + shown + " is shorter than the shortest, " + bound;
        case Setting::Level:
            return shown + side + "this unit's level limit, " + bound;
        case Setting::SweepOffset:
            return "an offset of " + shown + " is wider than this unit's whole range, " + bound;
        // limitsOf gives these two no limits, so check refuses them before it needs these words;
        // the plain sentence below covers them.
        case Setting::Output:
        case Setting::List:
            break;
    }
    return shown + side + bound;
}

}  // namespace

const SettingRule& ruleOf(Setting setting) {
    return kRules[static_cast<std::size_t>(setting)];
}

std::optional<Limits> limitsOf(Setting setting, const UnitFacts& unit, const SweepValues& sweep) {
    // Dwell and Level are answered before the frequency range is looked at, so they keep their
    // limits on a unit whose range is unreadable. Dwell is in seconds here: 0.001 to 3600, with
    // 0.05 as default.
    if (setting == Setting::Dwell) {
        return Limits{seconds(kMinDwell), seconds(kMaxDwell), seconds(kDefaultDwell)};
    }
    if (setting == Setting::Level) {
        // Crossed limits count as unreadable, while equal ones leave a single permitted level. The
        // default is the lowest level.
        if (!unit.levelOption || !unit.lminDb || !unit.lmaxDb || *unit.lminDb > *unit.lmaxDb) {
            return std::nullopt;
        }
        return Limits{*unit.lminDb, *unit.lmaxDb, *unit.lminDb};
    }
    if (setting == Setting::Output || setting == Setting::List || !hasFrequencyRange(unit)) {
        return std::nullopt;
    }
    const double fmin = unit.fminMhz;
    const double fmax = unit.fmaxMhz;
    const double start = sweep.startMhz;
    const double stop = sweep.stopMhz;
    const double center = (start + stop) / 2;
    const double span = std::abs(stop - start);
    // Never below the smallest step, so that Step's minimum cannot exceed its maximum on a very
    // narrow range.
    const double widest = std::max(fmax - fmin, kMinStepMhz);
    switch (setting) {
        case Setting::Frequency:
        case Setting::Start:
            return Limits{fmin, fmax, fmin};
        case Setting::Stop:
            return Limits{fmin, fmax, fmax};
        case Setting::Step:
            // The default shrinks with the unit: a range 30 MHz wide gives a default step of 30,
            // not 50.
            return Limits{kMinStepMhz, widest, std::min(kDefaultStepMhz, widest)};
        case Setting::Center:
            // Moving the center keeps the span, so half of it must fit on each side. With a range
            // of 10 to 20000 MHz and a sweep from 1000 to 3000, the span is 2000 and the center
            // may go from 1010 to 19000.
            return Limits{fmin + span / 2, fmax - span / 2, (fmin + fmax) / 2};
        case Setting::Span: {
            // Changing the span keeps the center, so the nearer edge decides. With a range of 10
            // to 20000 MHz and a center of 2000, the lower edge is 1990 away and the span may be
            // 3980 at most. A center outside the range would give a negative figure, which is
            // raised to 0.
            const double most = std::max(0.0, 2 * std::min(center - fmin, fmax - center));
            return Limits{0.0, most, most};
        }
        case Setting::Points:
            // The maximum comes from the smallest step and the default from the 50 MHz step, both
            // over the present ends. Each is held at 2 or more, so a span shorter than one step
            // still gives usable limits.
            return Limits{2.0, std::max(2.0, pointsOver(start, stop, kMinStepMhz)),
                          std::max(2.0, pointsOver(start, stop, kDefaultStepMhz))};
        case Setting::SweepOffset:
            // An offset beyond the range moves every point out of it; each offset point is
            // checked as a frequency when the sweep starts.
            return Limits{fmin - fmax, fmax - fmin, 0.0};
        default:
            return std::nullopt;
    }
}

Checked check(Setting setting, double value, const UnitFacts& unit, const SweepValues& sweep) {
    // Must come before limitsOf, which returns nothing for a missing option as well as for
    // unreadable limits; this test keeps the two reasons, and so their SCPI codes, apart.
    if (ruleOf(setting).needsLevelOption && !unit.levelOption) {
        return {std::nullopt, Refusal{Refusal::Reason::NoLevelOption, 0.0,
                                      "this unit has no level control option"}};
    }
    const auto limits = limitsOf(setting, unit, sweep);
    if (!limits) {
        return {std::nullopt, Refusal{Refusal::Reason::NoLimits, 0.0,
                                      "this unit's limits for its " +
                                          std::string(ruleOf(setting).name) + " are not readable"}};
    }
    // Zero also lies under the smallest step, so the range test below would report it as
    // BelowMinimum; testing it first gives it its own reason.
    if (setting == Setting::Step && value == 0.0) {
        return {std::nullopt, Refusal{Refusal::Reason::ZeroStep, 0.0,
                                      "a step of 0 MHz never reaches the stop frequency"}};
    }
    // With equal ends, no count is taken, not even one inside the limits.
    if (setting == Setting::Points && sweep.startMhz == sweep.stopMhz) {
        return {std::nullopt, Refusal{Refusal::Reason::SameEnds, 0.0,
                                      "the start and stop frequencies are the same"}};
    }
    // The value handed back is the clamped one, so callers should use it instead of the value they
    // passed in.
    if (const auto taken = within(value, *limits)) return {taken, std::nullopt};
    if (value > limits->max) {
        return {std::nullopt, Refusal{Refusal::Reason::AboveMaximum, limits->max,
                                      refusalWords(setting, value, true, limits->max)}};
    }
    return {std::nullopt, Refusal{Refusal::Reason::BelowMinimum, limits->min,
                                  refusalWords(setting, value, false, limits->min)}};
}

std::optional<double> within(double value, const Limits& limits) {
    // The slack grows with the larger limit: at 20000 MHz it is 0.00000002 MHz, or 0.02 Hz, enough
    // for a rounding error but far below the smallest step of 1 Hz.
    const double slack = 1e-12 * std::max(std::abs(limits.min), std::abs(limits.max));
    // Written as a negated "inside" test because comparisons with NaN are false, so NaN is
    // rejected here and never reaches clamp.
    if (!(value >= limits.min - slack && value <= limits.max + slack)) return std::nullopt;
    return std::clamp(value, limits.min, limits.max);
}

// Checks Start, Stop and then the step, and returns the first refusal. `planned` is written only
// after all have passed, so a refused sweep leaves the caller's earlier plan as it was.
std::optional<Refusal> checkLinearSweep(double startMhz, double stopMhz, double stepMhz,
                                        const UnitFacts& unit, LinearSweep& planned) {
    const SweepValues sweep{startMhz, stopMhz, std::abs(stepMhz)};
    for (const auto& [setting, value] :
         {std::pair{Setting::Start, startMhz}, std::pair{Setting::Stop, stopMhz}}) {
        auto checked = check(setting, value, unit, sweep);
        if (checked.refusal) return checked.refusal;
    }
    const auto step = directedStep(startMhz, stopMhz, stepMhz);
    if (!step) {
        return Refusal{Refusal::Reason::ZeroStep, 0.0,
                       "a step of 0 MHz never reaches the stop frequency"};
    }
    // With equal ends the step's size is not held to the limits, but directedStep above has
    // already refused zero. The size is checked without its sign, since Step's limits are
    // positive.
    if (startMhz != stopMhz) {
        auto checked = check(Setting::Step, std::abs(stepMhz), unit, sweep);
        if (checked.refusal) return checked.refusal;
    }
    planned.startMhz = startMhz;
    planned.stopMhz = stopMhz;
    planned.stepMhz = *step;
    return std::nullopt;
}

std::optional<double> directedStep(double startMhz, double stopMhz, double stepMhz) {
    if (!std::isfinite(stepMhz) || stepMhz == 0.0) return std::nullopt;
    // From 3000 down to 1000 MHz, a step of 50 or of -50 both give -50. Equal ends give a positive
    // step.
    return stopMhz < startMhz ? -std::abs(stepMhz) : std::abs(stepMhz);
}

std::vector<std::size_t> pointsOutside(const std::vector<double>& pointsMhz, const UnitFacts& unit,
                                       double marginMhz) {
    std::vector<std::size_t> outside;
    for (std::size_t k = 0; k < pointsMhz.size(); ++k) {
        const double mhz = pointsMhz[k];
        // The negated test also reports a NaN point as outside. Points exactly on the widened edge
        // are inside: with a maximum of 20000 and a margin of 100, 20100 passes.
        if (!(mhz >= unit.fminMhz - marginMhz && mhz <= unit.fmaxMhz + marginMhz)) {
            outside.push_back(k);
        }
    }
    return outside;
}

std::string inOperatorUnits(Quantity quantity, double value) {
    switch (quantity) {
        case Quantity::Frequency:
            return unit::plainForm(value) + " MHz";
        case Quantity::Time:
            // Times arrive in seconds, so 0.02 is shown as 20 ms.
            return unit::plainForm(value * 1e3) + " ms";
        case Quantity::Level:
            return unit::plainForm(value) + " dBm";
        case Quantity::Count:
        case Quantity::Switch:
        case Quantity::Points:
            break;
    }
    return unit::plainForm(value);
}

}  // namespace instrument
