#include <algorithm>
#include <cmath>

#include "instrument/errorqueue.h"
#include "scpi/commandset.h"
#include "scpi/scpiforms.h"
#include "sweep/sweepplan.h"
#include "unit/commands.h"
#include "unit/numbers.h"

namespace scpi {

namespace {

// Sweep points of a linear sweep between two ends with a step (a size): both ends included when
// the step divides the span, as the sweep sends them.
double pointsOver(double start, double stop, double stepMhz) {
    return sweep::SweepPlan::gridPoints(std::min(start, stop), std::max(start, stop), stepMhz);
}

}  // namespace

// ---- the settings' table ----

// Each setting once: the headers that name it (each also a query with "?"), the rule it obeys,
// what its parameter and answer are, and how it is applied to and read from the unit's service.
const std::vector<CommandSet::SettingBinding>& CommandSet::settingBindings() {
    static const std::vector<SettingBinding> kBindings = {
        {{"[SOURce#]:FREQuency[:CW]", "[SOURce#]:FREQuency:FIXed"},
         Setting::Frequency,
         Quantity::Frequency,
         &CommandSet::applyFrequency,
         &CommandSet::readFrequency},
        {{"[SOURce#]:FREQuency:STARt"},
         Setting::Start,
         Quantity::Frequency,
         &CommandSet::applyStart,
         &CommandSet::readStart},
        {{"[SOURce#]:FREQuency:STOP"},
         Setting::Stop,
         Quantity::Frequency,
         &CommandSet::applyStop,
         &CommandSet::readStop},
        {{"[SOURce#]:FREQuency:CENTer"},
         Setting::Center,
         Quantity::Frequency,
         &CommandSet::applyCenter,
         &CommandSet::readCenter},
        {{"[SOURce#]:FREQuency:SPAN"},
         Setting::Span,
         Quantity::Frequency,
         &CommandSet::applySpan,
         &CommandSet::readSpan},
        {{"[SOURce#]:FREQuency:STEP", "[SOURce#]:SWEep:STEP[:LINear]"},
         Setting::Step,
         Quantity::Frequency,
         &CommandSet::applyStep,
         &CommandSet::readStep},
        {{"[SOURce#]:SWEep:POINts"},
         Setting::Points,
         Quantity::Plain,
         &CommandSet::applyPoints,
         &CommandSet::readPoints},
        {{"[SOURce#]:SWEep:DWELl"},
         Setting::Dwell,
         Quantity::Time,
         &CommandSet::applyDwell,
         &CommandSet::readDwell},
        {{"[SOURce#]:SWEep:OFFSet"},
         Setting::SweepOffset,
         Quantity::Frequency,
         &CommandSet::applySweepOffset,
         &CommandSet::readSweepOffset},
        {{"[SOURce#]:POWer[:LEVel][:IMMediate][:AMPLitude]"},
         Setting::Level,
         Quantity::Level,
         &CommandSet::applyLevel,
         &CommandSet::readLevel},
        {{"OUTPut#[:STATe]"},
         Setting::Output,
         Quantity::Switch,
         &CommandSet::applyOutput,
         &CommandSet::readOutput},
    };
    return kBindings;
}

// ---- one set and one query for every setting ----

asio::awaitable<std::optional<instrument::UnitFacts>> CommandSet::factsFor(
    Call& c, instrument::UnitService& in, Setting setting) {
    if (setting == Setting::Dwell) co_return instrument::UnitFacts{};
    if (setting == Setting::Level) co_return co_await levelFacts(c, in);
    const auto range = co_await limits(c, in);
    if (!range) co_return std::nullopt;
    instrument::UnitFacts facts;
    facts.fminMhz = range->fminMhz;
    facts.fmaxMhz = range->fmaxMhz;
    co_return facts;
}

// The limits of a setting on this unit and its value after *RST, as its rule gives them.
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
    co_return *found;
}

std::string CommandSet::shownAs(Quantity quantity, double value) {
    switch (quantity) {
        case Quantity::Frequency:
            return hertz(value);
        case Quantity::Plain:
            return std::to_string(std::llround(value));
        case Quantity::Switch:
            return value != 0.0 ? "1" : "0";
        case Quantity::Time:
        case Quantity::Level:
            break;
    }
    return unit::plainForm(value);
}

asio::awaitable<void> CommandSet::setSetting(Call& c) {
    const SettingBinding& binding = *c.binding;
    if (!arity(c, 1, 1)) co_return;
    // The level and the output go to the unit between a sweep's steps; everything else is the
    // sweep's own or would be overwritten by its next step.
    const bool betweenSteps = instrument::ruleOf(binding.setting).whileSweeping ==
                              instrument::WhileSweeping::BetweenSteps;
    instrument::UnitService* in = betweenSteps ? instrument(c) : idleInstrument(c);
    if (binding.quantity == Quantity::Switch) {
        const auto on = boolean(c, c.parameter(0));
        if (in && on) co_await (this->*binding.apply)(c, *in, *on ? 1.0 : 0.0);
        co_return;
    }
    if (!in) co_return;
    const auto range = co_await rangeOf(c, *in, binding.setting);
    if (!range) co_return;
    const auto value = number(c, c.parameter(0), binding.quantity, *range);
    if (value) co_await (this->*binding.apply)(c, *in, *value);
}

asio::awaitable<void> CommandSet::querySetting(Call& c) {
    const SettingBinding& binding = *c.binding;
    // A switch has no MIN, MAX or DEF.
    if (!arity(c, 0, binding.quantity == Quantity::Switch ? 0 : 1)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    if (!c.unit.parameters.empty()) {
        // "FREQ? MIN": the setting's limit or *RST value, not the setting.
        const Parameter& p = c.parameter(0);
        if (!isMin(p) && !isMax(p) && !isDefault(p)) {
            c.state().fail(instrument::error::kIllegalParameterValue,
                           "MIN, MAX or DEF was expected");
            co_return;
        }
        const auto range = co_await rangeOf(c, *in, binding.setting);
        if (!range) co_return;
        respond(c, shownAs(binding.quantity, isMin(p)   ? range->min
                                             : isMax(p) ? range->max
                                                        : range->def));
        co_return;
    }
    const auto value = co_await (this->*binding.read)(c, *in);
    if (value) respond(c, shownAs(binding.quantity, *value));
}

// ---- how each setting is applied and read ----

// Start and Stop as the sweep has them: the unit's Fmin and Fmax until they are set.
std::pair<double, double> CommandSet::sweepEnds(instrument::UnitService& in,
                                                const instrument::UnitLimits& range) {
    const instrument::SweepSettings& s = in.settings();
    return {s.startMhz.value_or(range.fminMhz), s.stopMhz.value_or(range.fmaxMhz)};
}

asio::awaitable<std::optional<std::pair<double, double>>> CommandSet::readSweepEnds(
    Call& c, instrument::UnitService& in) {
    const auto range = co_await limits(c, in);
    if (!range) co_return std::nullopt;
    co_return sweepEnds(in, *range);
}

std::pair<double, double> CommandSet::knownSweepEnds(instrument::UnitService& in) {
    return sweepEnds(in, in.knownLimits().value_or(instrument::UnitLimits{}));
}

asio::awaitable<void> CommandSet::applyFrequency(Call& c, instrument::UnitService& in, double mhz) {
    const std::string command = unit::frequencyCommand(mhz);
    if (command.empty()) {
        c.state().fail(instrument::error::kIllegalParameterValue, "too many digits");
        co_return;
    }
    co_await tell(c, in, command);
}

asio::awaitable<std::optional<double>> CommandSet::readFrequency(Call& c,
                                                                 instrument::UnitService& in) {
    co_return valueOf(c, co_await in.readFrequency());
}

asio::awaitable<void> CommandSet::applyStart(Call&, instrument::UnitService& in, double mhz) {
    in.settings().startMhz = mhz;
    co_return;
}

asio::awaitable<std::optional<double>> CommandSet::readStart(Call& c, instrument::UnitService& in) {
    const auto ends = co_await readSweepEnds(c, in);
    co_return ends ? std::optional(ends->first) : std::nullopt;
}

asio::awaitable<void> CommandSet::applyStop(Call&, instrument::UnitService& in, double mhz) {
    in.settings().stopMhz = mhz;
    co_return;
}

asio::awaitable<std::optional<double>> CommandSet::readStop(Call& c, instrument::UnitService& in) {
    const auto ends = co_await readSweepEnds(c, in);
    co_return ends ? std::optional(ends->second) : std::nullopt;
}

// Center and Span move Start and Stop together.
asio::awaitable<void> CommandSet::applyCenter(Call&, instrument::UnitService& in, double mhz) {
    const auto [start, stop] = knownSweepEnds(in);
    const double half = (stop - start) / 2;
    in.settings().startMhz = mhz - half;
    in.settings().stopMhz = mhz + half;
    co_return;
}

asio::awaitable<std::optional<double>> CommandSet::readCenter(Call& c,
                                                              instrument::UnitService& in) {
    const auto ends = co_await readSweepEnds(c, in);
    co_return ends ? std::optional((ends->first + ends->second) / 2) : std::nullopt;
}

asio::awaitable<void> CommandSet::applySpan(Call&, instrument::UnitService& in, double mhz) {
    const auto [start, stop] = knownSweepEnds(in);
    const double direction = stop < start ? -1.0 : 1.0;
    const double center = (start + stop) / 2;
    in.settings().startMhz = center - direction * mhz / 2;
    in.settings().stopMhz = center + direction * mhz / 2;
    co_return;
}

asio::awaitable<std::optional<double>> CommandSet::readSpan(Call& c, instrument::UnitService& in) {
    const auto ends = co_await readSweepEnds(c, in);
    co_return ends ? std::optional(std::abs(ends->second - ends->first)) : std::nullopt;
}

asio::awaitable<void> CommandSet::applyStep(Call&, instrument::UnitService& in, double mhz) {
    in.settings().stepMhz = mhz;
    co_return;
}

asio::awaitable<std::optional<double>> CommandSet::readStep(Call&, instrument::UnitService& in) {
    co_return in.settings().stepMhz;
}

// Points sets the step over the span of Start and Stop.
asio::awaitable<void> CommandSet::applyPoints(Call& c, instrument::UnitService& in, double points) {
    const auto [start, stop] = knownSweepEnds(in);
    if (start == stop) {
        c.state().fail(instrument::error::kSettingsConflict,
                       "Start and Stop are the same frequency");
        co_return;
    }
    in.settings().stepMhz = std::abs(stop - start) / (std::round(points) - 1);
}

asio::awaitable<std::optional<double>> CommandSet::readPoints(Call& c,
                                                              instrument::UnitService& in) {
    const auto ends = co_await readSweepEnds(c, in);
    if (!ends) co_return std::nullopt;
    co_return pointsOver(ends->first, ends->second, in.settings().stepMhz);
}

asio::awaitable<void> CommandSet::applyDwell(Call&, instrument::UnitService& in, double seconds) {
    in.settings().dwell = std::chrono::microseconds(std::llround(seconds * 1e6));
    co_return;
}

asio::awaitable<std::optional<double>> CommandSet::readDwell(Call&, instrument::UnitService& in) {
    co_return static_cast<double>(in.settings().dwell.count()) / 1e6;
}

asio::awaitable<void> CommandSet::applySweepOffset(Call&, instrument::UnitService& in, double mhz) {
    m_sweepOffsets[in.number()] = {in.identity().entry, mhz};
    co_return;
}

asio::awaitable<std::optional<double>> CommandSet::readSweepOffset(Call&,
                                                                   instrument::UnitService& in) {
    co_return sweepOffset(in);
}

double CommandSet::sweepOffset(const instrument::UnitService& in) const {
    const auto found = m_sweepOffsets.find(in.number());
    // An offset set for a unit forgotten since is not the unit's now under its number.
    if (found == m_sweepOffsets.end() || found->second.entry != in.identity().entry) return 0.0;
    return found->second.mhz;
}

asio::awaitable<void> CommandSet::applyLevel(Call& c, instrument::UnitService& in, double dbm) {
    // The unit keeps at most 16 characters of a command: the fraction is rounded to what fits,
    // far below any unit's resolution, as frequencies are.
    const auto digits = unit::plainFormWithin(dbm, unit::kMaxCommandLength - 1);
    if (!digits) {
        c.state().fail(instrument::error::kIllegalParameterValue, "too many digits");
        co_return;
    }
    co_await tell(c, in, "L" + *digits);
}

asio::awaitable<std::optional<double>> CommandSet::readLevel(Call& c, instrument::UnitService& in) {
    co_return valueOf(c, co_await in.readLevel());
}

asio::awaitable<void> CommandSet::applyOutput(Call& c, instrument::UnitService& in, double on) {
    co_await tell(c, in, unit::outputCommand(on != 0.0));
}

asio::awaitable<std::optional<double>> CommandSet::readOutput(Call& c,
                                                              instrument::UnitService& in) {
    const auto on = valueOf(c, co_await in.readOutput());
    if (!on) co_return std::nullopt;
    co_return *on ? 1.0 : 0.0;
}

}  // namespace scpi
