#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "instrument/errorqueue.h"
#include "scpi/commandset.h"
#include "scpi/scpiforms.h"
#include "sweep/freqlist.h"
#include "unit/numbers.h"

namespace scpi {

namespace {

// The answer's room for the step log: the rest of a 64 KiB answer is left to the other queries
// of the same message.
constexpr std::size_t kStepLogAnswerBytes = 60 * 1024;

std::string microsecondsOf(std::chrono::steady_clock::time_point t) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}
std::string microsecondsOf(std::chrono::system_clock::time_point t) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

// index, pass, Hz, dBm, sent and replied (monotonic us), sent and replied (wall us), dwell
// asked and achieved (us), late.
std::string stepFields(const instrument::UnitSweep::LoggedStep& step) {
    std::string fields =
        std::to_string(step.index) + "," + std::to_string(step.pass) + "," + hertz(step.mhz) + "," +
        (step.levelDbm ? exponentForm(*step.levelDbm) : std::string(CommandSet::kNotANumber));
    for (const auto& time :
         {microsecondsOf(step.sent), microsecondsOf(step.received), microsecondsOf(step.sentWall),
          microsecondsOf(step.receivedWall), std::to_string(step.dwellAsked.count()),
          std::to_string(step.dwellAchieved.count())})
        fields += "," + time;
    return fields + (step.late ? ",1" : ",0");
}

}  // namespace

// ---- triggering, per-point lists and the step log ----

// With TRIG:SOUR BUS and a sweep armed by INIT, a trigger (*TRG, TRIG, or VXI-11's
// device_trigger) sends the sweep's next point and completes once the unit has answered it;
// otherwise there is nothing to trigger and the client reads so in the queue. A connection's
// trigger group steps each of its armed units: every unit's point is handed to its own unit's
// thread before any reply is waited for, so the units exchange at once, and the trigger
// completes when all have answered. A unit of the group with nothing armed is left alone.
asio::awaitable<void> CommandSet::trigger(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    const std::vector<int>& group = c.state().triggerGroup();
    std::vector<std::pair<instrument::UnitService*, std::uint64_t>> stepped;
    auto step = [&stepped](instrument::UnitService* in) {
        if (!in) return;
        if (const auto ticket = in->sweep().trigger()) stepped.emplace_back(in, *ticket);
    };
    if (group.empty()) {
        step(addressed(c));
    } else {
        for (const int number : group) {
            if (number >= 1 && number <= static_cast<int>(m_instruments.size()))
                step(m_instruments[static_cast<std::size_t>(number - 1)].get());
        }
    }
    if (stepped.empty()) {
        c.state().fail(instrument::error::kTriggerIgnored,
                       group.empty()
                           ? "no sweep is armed for a bus trigger; TRIG:SOUR BUS and INIT arm one"
                           : "no unit of the trigger group " + unitList(group) +
                                 " is armed for a bus trigger; TRIG:SOUR BUS and INIT arm one");
        co_return;
    }
    for (const auto& [in, ticket] : stepped) co_await in->sweep().waitForTrigger(ticket);
}

// The units a trigger steps: each number once, in the order given; NONE empties the group, and
// a trigger then steps the selected unit.
asio::awaitable<void> CommandSet::setTriggerGroup(Call& c) {
    if (!arity(c, 1, SIZE_MAX)) co_return;
    if (c.unit.parameters.size() == 1 && isWord(c.parameter(0), "NONE", "NONE")) {
        c.state().setTriggerGroup({});
        co_return;
    }
    if (m_instruments.empty()) {
        c.state().fail(instrument::error::kHardware, "no unit found");
        co_return;
    }
    std::vector<int> group;
    for (const Parameter& p : c.unit.parameters) {
        const auto k = index(c, p, 1, static_cast<int>(m_instruments.size()), 1);
        if (!k) co_return;  // the group stays as it was
        if (std::find(group.begin(), group.end(), *k) == group.end()) group.push_back(*k);
    }
    c.state().setTriggerGroup(std::move(group));
}

asio::awaitable<void> CommandSet::queryTriggerGroup(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    const std::vector<int>& group = c.state().triggerGroup();
    respond(c, group.empty() ? "NONE" : unitList(group));
}

std::string CommandSet::unitList(const std::vector<int>& units) {
    std::string text;
    for (const int number : units) appendItem(text, std::to_string(number));
    return text;
}

asio::awaitable<void> CommandSet::setPointValues(Call& c, Setting setting) {
    if (!arity(c, 1, SIZE_MAX)) co_return;
    instrument::UnitService* in = idleInstrument(c);
    if (!in) co_return;
    const bool level = setting == Setting::Level;
    if (c.unit.parameters.size() > sweep::kMaxListEntries) {
        c.state().fail(instrument::error::kTooMuchData, std::string("a list holds at most ") +
                                                            std::to_string(sweep::kMaxListEntries) +
                                                            (level ? " levels" : " dwells"));
        co_return;
    }
    const auto facts = co_await factsFor(c, *in, setting);
    if (!facts) co_return;
    const instrument::SweepSettings& s = in->settings();
    const instrument::SweepValues sweepValues{s.startMhz.value_or(facts->fminMhz),
                                              s.stopMhz.value_or(facts->fmaxMhz), s.stepMhz};
    const auto limits = instrument::limitsOf(setting, *facts, sweepValues);
    if (!limits) {
        c.state().fail(
            instrument::error::kDataCorrupt,
            level ? "the unit's level limits are not readable" : "the dwell has no limits");
        co_return;
    }
    // Parsed without bounds; the instrument's rules alone say what a value may be.
    constexpr double kUnbounded = std::numeric_limits<double>::infinity();
    std::vector<double> values;
    for (const Parameter& p : c.unit.parameters) {
        const auto point = "list point " + std::to_string(values.size() + 1);
        const auto parsed = isMin(p)       ? limits->min
                            : isMax(p)     ? limits->max
                            : isDefault(p) ? limits->def
                                           : number(c, p, level ? Quantity::Level : Quantity::Time,
                                                    {-kUnbounded, kUnbounded, 0.0}, point);
        if (!parsed) co_return;  // the list stays as it was
        const auto checked = instrument::check(setting, *parsed, *facts, sweepValues);
        if (!checked.value) {
            const int code = checked.refusal && checked.refusal->reason ==
                                                    instrument::Refusal::Reason::NoLevelOption
                                 ? instrument::error::kHardwareMissing
                                 : instrument::error::kDataOutOfRange;
            c.state().fail(code,
                           point + ": " + (checked.refusal ? checked.refusal->words : "not taken"));
            co_return;
        }
        values.push_back(*checked.value);
    }
    instrument::SweepSettings& settings = in->settings();
    if (level) {
        settings.listLevel = std::move(values);
    } else {
        settings.listDwell.clear();
        for (double value : values)
            settings.listDwell.push_back(std::chrono::microseconds(std::llround(value * 1e6)));
    }
}

asio::awaitable<void> CommandSet::queryListDwell(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    std::string text;
    for (const auto dwell : in->settings().listDwell) appendItem(text, seconds(dwell));
    // No dwell list: every point dwells SWE:DWEL.
    respond(c, text.empty() ? seconds(in->settings().dwell) : text);
}

asio::awaitable<void> CommandSet::queryListDwellPoints(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c)) {
        const auto n = in->settings().listDwell.size();
        respond(c, std::to_string(n == 0 ? 1 : n));
    }
}

asio::awaitable<void> CommandSet::queryListLevel(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    if (!co_await levelFacts(c, *in)) co_return;
    std::string text;
    for (const double dbm : in->settings().listLevel) appendItem(text, unit::plainForm(dbm));
    if (text.empty()) {
        c.state().fail(instrument::error::kSettingsConflict, "the level list is empty");
        text = kNotANumber;
    }
    respond(c, text);
}

asio::awaitable<void> CommandSet::queryListLevelPoints(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c))
        respond(c, std::to_string(in->settings().listLevel.size()));
}

asio::awaitable<void> CommandSet::setTriggerSource(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    instrument::UnitService* in = idleInstrument(c);
    if (!in) co_return;
    const Parameter& p = c.parameter(0);
    const std::string word = p.kind == Parameter::Kind::Character ? p.text : std::string();
    if (word == "IMM" || word == "IMMEDIATE") {
        in->settings().trigger = instrument::TriggerSource::Immediate;
    } else if (word == "BUS") {
        in->settings().trigger = instrument::TriggerSource::Bus;
    } else if (word == "TIM" || word == "TIMER") {
        in->settings().trigger = instrument::TriggerSource::Timer;
    } else {
        c.state().fail(p.kind == Parameter::Kind::Character
                           ? instrument::error::kIllegalParameterValue
                           : instrument::error::kDataType,
                       "IMMediate, BUS or TIMer was expected");
    }
}

asio::awaitable<void> CommandSet::queryTriggerSource(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    switch (in->settings().trigger) {
        case instrument::TriggerSource::Immediate:
            respond(c, "IMM");
            break;
        case instrument::TriggerSource::Bus:
            respond(c, "BUS");
            break;
        case instrument::TriggerSource::Timer:
            respond(c, "TIM");
            break;
    }
}

// The count of steps that follow, then each step's fields, oldest first: the newest steps that
// fit the answer, at most N of them.
asio::awaitable<void> CommandSet::queryStepLog(Call& c) {
    if (!arity(c, 0, 1)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    const auto& log = in->sweep().stepLog();
    std::size_t wanted = log.size();
    if (!c.unit.parameters.empty()) {
        const auto n =
            index(c, c.parameter(0), 1, static_cast<int>(instrument::UnitSweep::kLogSteps),
                  static_cast<int>(instrument::UnitSweep::kLogSteps));
        if (!n) co_return;
        wanted = std::min(wanted, static_cast<std::size_t>(*n));
    }
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    for (auto it = log.rbegin(); it != log.rend() && lines.size() < wanted; ++it) {
        std::string fields = stepFields(*it);
        if (bytes + fields.size() + 1 > kStepLogAnswerBytes) break;
        bytes += fields.size() + 1;
        lines.push_back(std::move(fields));
    }
    std::string text = std::to_string(lines.size());
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) text += "," + *it;
    respond(c, std::move(text));
}

asio::awaitable<void> CommandSet::clearStepLog(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c)) in->sweep().clearStepLog();
}

asio::awaitable<void> CommandSet::queryStepLogCount(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c))
        respond(c, std::to_string(in->sweep().stepLog().size()));
}

}  // namespace scpi
