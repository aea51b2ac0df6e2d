#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "instrument/errorqueue.h"
#include "scpi/commandset.h"
#include "scpi/scpiforms.h"
#include "sweep/freqlist.h"
#include "sweep/sweepplan.h"

namespace scpi {

// ---- frequency mode, list and initiation ----

asio::awaitable<void> CommandSet::setMode(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    instrument::UnitService* in = idleInstrument(c);
    if (!in) co_return;
    const Parameter& p = c.parameter(0);
    const std::string word = p.kind == Parameter::Kind::Character ? p.text : std::string();
    if (word == "CW" || word == "FIX" || word == "FIXED") {
        in->settings().mode = instrument::FrequencyMode::Cw;
    } else if (word == "SWE" || word == "SWEEP") {
        in->settings().mode = instrument::FrequencyMode::Sweep;
    } else if (word == "LIST") {
        in->settings().mode = instrument::FrequencyMode::List;
    } else {
        c.state().fail(p.kind == Parameter::Kind::Character
                           ? instrument::error::kIllegalParameterValue
                           : instrument::error::kDataType,
                       "CW, SWEep or LIST was expected");
    }
}

asio::awaitable<void> CommandSet::queryMode(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    switch (in->settings().mode) {
        case instrument::FrequencyMode::Cw:
            respond(c, "CW");
            break;
        case instrument::FrequencyMode::Sweep:
            respond(c, "SWE");
            break;
        case instrument::FrequencyMode::List:
            respond(c, "LIST");
            break;
    }
}

asio::awaitable<void> CommandSet::setList(Call& c) {
    if (!arity(c, 1, SIZE_MAX)) co_return;
    instrument::UnitService* in = idleInstrument(c);
    if (!in) co_return;
    if (c.unit.parameters.size() > sweep::kMaxListEntries) {
        c.state().fail(
            instrument::error::kTooMuchData,
            "a list holds at most " + std::to_string(sweep::kMaxListEntries) + " frequencies");
        co_return;
    }
    const auto range = co_await rangeOf(c, *in, Setting::Frequency);
    if (!range) co_return;
    std::vector<double> list;
    for (const Parameter& p : c.unit.parameters) {
        const auto point = "list point " + std::to_string(list.size() + 1);
        const auto mhz = number(c, p, Quantity::Frequency, *range, point);
        if (!mhz) co_return;  // the list stays as it was
        list.push_back(*mhz);
    }
    in->settings().listMhz = std::move(list);
}

asio::awaitable<void> CommandSet::queryList(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    std::string text;
    for (double mhz : in->settings().listMhz) appendItem(text, hertz(mhz));
    if (text.empty()) {
        c.state().fail(instrument::error::kSettingsConflict, "the frequency list is empty");
        text = kNotANumber;
    }
    respond(c, text);
}

asio::awaitable<void> CommandSet::queryListPoints(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c))
        respond(c, std::to_string(in->settings().listMhz.size()));
}

asio::awaitable<void> CommandSet::startSweep(Call& c, instrument::UnitService& in) {
    const instrument::SweepSettings& s = in.settings();
    if (in.sweep().running()) {
        c.state().fail(instrument::error::kInitIgnored, "a sweep is running");
        co_return;
    }
    if (s.mode == instrument::FrequencyMode::Cw) {
        c.state().fail(instrument::error::kSettingsConflict, "FREQ:MODE is CW");
        co_return;
    }
    const bool list =
        s.mode == instrument::FrequencyMode::List && s.listType == instrument::ListType::List;
    if (list && s.listMhz.empty()) {
        c.state().fail(instrument::error::kSettingsConflict, "the frequency list is empty");
        co_return;
    }
    if (list) {
        // A dwell or level list of one value serves every point; any other length must match.
        const std::size_t points = s.listMhz.size();
        const std::pair<const char*, std::size_t> lists[] = {{"dwell", s.listDwell.size()},
                                                             {"level", s.listLevel.size()}};
        for (const auto& [name, size] : lists) {
            if (size > 1 && size != points) {
                c.state().fail(instrument::error::kSettingsConflict,
                               std::string("the ") + name + " list has " + std::to_string(size) +
                                   " values, the frequency list " + std::to_string(points) +
                                   " points");
                co_return;
            }
        }
    }
    // A unit known to be gone or silent starts nothing: only one that is back and answers goes
    // on to sweep, with what the discovery that found it read.
    if (const auto fault = co_await in.askIfAway()) {
        fail(c, *fault);
        co_return;
    }
    m_adoptUnits();
    const auto range = co_await limits(c, in);
    if (!range) co_return;
    const double offset = sweepOffset(in);
    std::optional<sweep::SweepPlan> plan;
    if (list) {
        std::vector<double> points = s.listMhz;
        for (double& mhz : points) mhz += offset;
        if (!offsetPointsFit(c, *range, offset, points, true)) co_return;
        plan = sweep::SweepPlan::list(std::move(points));
        plan->setPointDwells(s.listDwell);
        plan->setPointLevels(s.listLevel);
    } else {
        const double start = s.startMhz.value_or(range->fminMhz);
        const double stop = s.stopMhz.value_or(range->fmaxMhz);
        // The step is a size; the sweep runs from Start towards Stop, down as well as up.
        const double step = stop < start ? -s.stepMhz : s.stepMhz;
        // The first point and the last are the pass's extremes; the last is Stop when the step
        // divides the span.
        const double steps =
            sweep::SweepPlan::gridPoints(std::min(start, stop), std::max(start, stop), s.stepMhz) -
            1;
        const double last =
            std::abs(steps * step) < std::abs(stop - start) ? start + steps * step : stop;
        if (!offsetPointsFit(c, *range, offset, {start + offset, last + offset}, false)) co_return;
        plan = sweep::SweepPlan::grid(start + offset, stop + offset, step);
    }
    // A single list pass still ends at Fmin: where the unit is left, not a point of the sweep.
    if (s.trigger == instrument::TriggerSource::Bus) {
        in.sweep().arm(std::move(*plan), s.continuous);
    } else {
        in.sweep().start(std::move(*plan), s.dwell, s.continuous, range->fminMhz);
    }
    // The sweeping bit rises now, however short the sweep: its event is latched.
    latch(in.status(), in, operationSet(), instrument::StatusRegisters::kSweeping);
}

// Points moved by the sweep offset are checked as frequencies by the unit's rules; without an
// offset they are the settings' own, checked when they were set. `numbered`: the points are a
// list's, named by their place in it; otherwise the first and last of a linear pass.
bool CommandSet::offsetPointsFit(Call& c, const instrument::UnitLimits& range, double offset,
                                 const std::vector<double>& points, bool numbered) {
    if (offset == 0.0) return true;
    instrument::UnitFacts facts;
    facts.fminMhz = range.fminMhz;
    facts.fmaxMhz = range.fmaxMhz;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const auto checked = instrument::check(Setting::Frequency, points[k], facts, {});
        if (checked.value) continue;
        const std::string point = numbered ? "list point " + std::to_string(k + 1)
                                  : k == 0 ? "the first point"
                                           : "the last point";
        c.state().fail(instrument::error::kDataOutOfRange,
                       point + " with the sweep offset of " +
                           instrument::inOperatorUnits(instrument::Quantity::Frequency, offset) +
                           ": " + (checked.refusal ? checked.refusal->words : "not taken"));
        return false;
    }
    return true;
}

asio::awaitable<void> CommandSet::initiate(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c)) co_await startSweep(c, *in);
}

asio::awaitable<void> CommandSet::setContinuous(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    instrument::UnitService* in = instrument(c);
    const auto on = boolean(c, c.parameter(0));
    if (!in || !on) co_return;
    in->settings().continuous = *on;
    if (in->sweep().running()) {
        in->sweep().setContinuous(*on);
    } else if (*on) {
        // ON starts the passes; when they cannot start (CW mode, an empty list, a gone unit) the
        // reason is queued as INIT's would be, and continuous initiation stays off.
        co_await startSweep(c, *in);
        if (!in->sweep().running()) in->settings().continuous = false;
    }
}

asio::awaitable<void> CommandSet::queryContinuous(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c))
        respond(c, in->settings().continuous ? "1" : "0");
}

// ABORt ends the sweep at once; the unit stays where the sweep left it. Continuous initiation
// stays on, as SCPI has it: the sweep starts again from its beginning (INIT:CONT OFF first to
// end it for good).
asio::awaitable<void> CommandSet::abort(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    in->sweep().stop();
    co_await in->sweep().waitUntilEnded();
    if (in->settings().continuous && in->settings().mode != instrument::FrequencyMode::Cw)
        co_await startSweep(c, *in);
}

asio::awaitable<void> CommandSet::setListType(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    instrument::UnitService* in = idleInstrument(c);
    if (!in) co_return;
    const Parameter& p = c.parameter(0);
    const std::string word = p.kind == Parameter::Kind::Character ? p.text : std::string();
    if (word == "LIST") {
        in->settings().listType = instrument::ListType::List;
    } else if (word == "STEP") {
        in->settings().listType = instrument::ListType::Step;
    } else {
        c.state().fail(p.kind == Parameter::Kind::Character
                           ? instrument::error::kIllegalParameterValue
                           : instrument::error::kDataType,
                       "LIST or STEP was expected");
    }
}

asio::awaitable<void> CommandSet::queryListType(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c))
        respond(c, in->settings().listType == instrument::ListType::List ? "LIST" : "STEP");
}

}  // namespace scpi
