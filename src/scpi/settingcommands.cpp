#include <algorithm>
#include <cmath>

#include "instrument/errorqueue.h"
#include "scpi/commandset.h"
#include "scpi/scpiforms.h"
#include "sweep/sweepplan.h"
#include "unit/commands.h"
#include "unit/numbers.h"
#include "unit/synthesizer.h"

namespace scpi {

namespace {

// Sweep points of a linear sweep between two ends with a step (a size): both ends included when
// the step divides the span, as the sweep sends them.
double pointsOver(double start, double stop, double stepMhz) {
    return sweep::SweepPlan::gridPoints(std::min(start, stop), std::max(start, stop), stepMhz);
}

}  // namespace

// ---- numeric settings ----

asio::awaitable<std::optional<instrument::UnitFacts>> CommandSet::factsFor(
    Call& c, instrument::UnitService& in, Setting setting) {
    instrument::UnitFacts facts;
    if (setting == Setting::Level) {
        facts.levelOption = co_await hasLevelOption(c, in);
        if (!facts.levelOption) co_return std::nullopt;
        // The level command is bounded by the level control's own limits.
        const auto low = co_await ask(c, in, unit::readCommand(unit::Location::Lmin));
        const auto high = co_await ask(c, in, unit::readCommand(unit::Location::Lmax));
        if (!low || !high) co_return std::nullopt;
        facts.lminDb = unit::strictNumber(*low);
        facts.lmaxDb = unit::strictNumber(*high);
    } else if (setting != Setting::Dwell) {
        const auto unitRange = co_await limits(c, in);
        if (!unitRange) co_return std::nullopt;
        facts.fminMhz = unitRange->fminMhz;
        facts.fmaxMhz = unitRange->fmaxMhz;
    }
    co_return facts;
}

// The limits of a setting on this unit and its value after *RST. Start and Stop span the unit's
// range; Center and Span move them together, Points sets the step over their span.
asio::awaitable<std::optional<CommandSet::Range>> CommandSet::rangeOf(Call& c,
                                                                      instrument::UnitService& in,
                                                                      Setting setting) {
    const auto known = co_await factsFor(c, in, setting);
    if (!known) co_return std::nullopt;
    const instrument::UnitFacts& facts = *known;
    const instrument::SweepSettings& s = in.settings();
    const instrument::SweepValues sweep{s.startMhz.value_or(facts.fminMhz),
                                        s.stopMhz.value_or(facts.fmaxMhz), s.stepMhz};
    const auto found = instrument::limitsOf(setting, facts, sweep);
    if (!found) {
        c.state().fail(instrument::error::kDataCorrupt,
                       setting == Setting::Level ? "the unit's level limits are not readable"
                                                 : "the unit's frequency range is not readable");
        co_return std::nullopt;
    }
    co_return Range{found->min, found->max, found->def};
}

asio::awaitable<void> CommandSet::set(Call& c, Setting setting) {
    if (!arity(c, 1, 1)) co_return;
    // Output level and power go to the unit between a sweep's steps; everything else is the
    // sweep's own or would be overwritten by its next step.
    instrument::UnitService* in = setting == Setting::Level ? instrument(c) : idleInstrument(c);
    if (!in) co_return;
    const auto range = co_await rangeOf(c, *in, setting);
    if (!range) co_return;
    const Quantity quantity = setting == Setting::Dwell    ? Quantity::Time
                              : setting == Setting::Level  ? Quantity::Level
                              : setting == Setting::Points ? Quantity::Plain
                                                           : Quantity::Frequency;
    const auto value = number(c, c.parameter(0), quantity, *range);
    if (!value) co_return;
    instrument::SweepSettings& s = in->settings();
    const auto unitRange = in->knownLimits();
    const double start = s.startMhz.value_or(unitRange ? unitRange->fminMhz : 0.0);
    const double stop = s.stopMhz.value_or(unitRange ? unitRange->fmaxMhz : 0.0);
    const double direction = stop < start ? -1.0 : 1.0;
    switch (setting) {
        case Setting::Frequency: {
            const std::string command = unit::frequencyCommand(*value);
            if (command.empty()) {
                c.state().fail(instrument::error::kIllegalParameterValue, "too many digits");
            } else {
                co_await tell(c, *in, command);
            }
            break;
        }
        case Setting::Start:
            s.startMhz = *value;
            break;
        case Setting::Stop:
            s.stopMhz = *value;
            break;
        case Setting::Step:
            s.stepMhz = *value;
            break;
        case Setting::Center: {
            const double half = (stop - start) / 2;
            s.startMhz = *value - half;
            s.stopMhz = *value + half;
            break;
        }
        case Setting::Span: {
            const double center = (start + stop) / 2;
            s.startMhz = center - direction * *value / 2;
            s.stopMhz = center + direction * *value / 2;
            break;
        }
        case Setting::Points:
            if (start == stop) {
                c.state().fail(instrument::error::kSettingsConflict,
                               "Start and Stop are the same frequency");
            } else {
                s.stepMhz = std::abs(stop - start) / (std::round(*value) - 1);
            }
            break;
        case Setting::Dwell:
            s.dwell = std::chrono::microseconds(std::llround(*value * 1e6));
            break;
        case Setting::Level: {
            // The unit keeps at most 16 characters of a command: the fraction is rounded to
            // what fits, far below any unit's resolution, as frequencies are.
            const auto digits = unit::plainFormWithin(*value, unit::kMaxCommandLength - 1);
            if (!digits) {
                c.state().fail(instrument::error::kIllegalParameterValue, "too many digits");
            } else {
                co_await tell(c, *in, "L" + *digits);
            }
            break;
        }
        case Setting::Output:  // their own commands: they are not numbers
        case Setting::List:
            break;
    }
}

asio::awaitable<void> CommandSet::query(Call& c, Setting setting) {
    if (!arity(c, 0, 1)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    const bool frequency =
        setting != Setting::Dwell && setting != Setting::Level && setting != Setting::Points;
    auto shown = [&](double value) {
        if (frequency) return hertz(value);
        if (setting == Setting::Points) return std::to_string(std::llround(value));
        return unit::plainForm(value);
    };
    if (!c.unit.parameters.empty()) {
        // "FREQ? MIN": the setting's limit or *RST value, not the setting.
        const Parameter& p = c.parameter(0);
        if (!isMin(p) && !isMax(p) && !isDefault(p)) {
            c.state().fail(instrument::error::kIllegalParameterValue,
                           "MIN, MAX or DEF was expected");
            co_return;
        }
        const auto range = co_await rangeOf(c, *in, setting);
        if (!range) co_return;
        respond(c, shown(isMin(p) ? range->min : isMax(p) ? range->max : range->def));
        co_return;
    }
    const instrument::SweepSettings& s = in->settings();
    switch (setting) {
        case Setting::Frequency: {
            const auto reply = co_await ask(c, *in, unit::readCommand(unit::Location::Frequency));
            if (!reply) co_return;
            const auto mhz = unit::strictNumber(*reply);
            if (!mhz) {
                c.state().fail(instrument::error::kDataCorrupt,
                               "the unit answered " + printable(*reply));
                co_return;
            }
            respond(c, hertz(*mhz));
            co_return;
        }
        case Setting::Step:
            respond(c, hertz(s.stepMhz));
            co_return;
        case Setting::Dwell:
            respond(c, seconds(s.dwell));
            co_return;
        case Setting::Level: {
            const bool option = co_await hasLevelOption(c, *in);
            if (option) co_await answerNumber(c, *in, unit::readCommand(unit::Location::Level));
            co_return;
        }
        default:
            break;
    }
    const auto unitRange = co_await limits(c, *in);
    if (!unitRange) co_return;
    const double start = s.startMhz.value_or(unitRange->fminMhz);
    const double stop = s.stopMhz.value_or(unitRange->fmaxMhz);
    switch (setting) {
        case Setting::Start:
            respond(c, hertz(start));
            break;
        case Setting::Stop:
            respond(c, hertz(stop));
            break;
        case Setting::Center:
            respond(c, hertz((start + stop) / 2));
            break;
        case Setting::Span:
            respond(c, hertz(std::abs(stop - start)));
            break;
        case Setting::Points:
            respond(c, shown(pointsOver(start, stop, s.stepMhz)));
            break;
        default:
            break;
    }
}

}  // namespace scpi
