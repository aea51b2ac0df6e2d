#include "tango/devicesweep.h"

#include <cmath>
#include <utility>

#include "sweep/listparser.h"
#include "sweep/sweepplan.h"
#include "tango/unitdevice.h"

namespace tango {

namespace {

constexpr double kHzPerMhz = 1e6;

}  // namespace

DeviceSweep::DeviceSweep(UnitAccess& unit, std::string name)
    : m_unit(unit), m_name(std::move(name)) {
    m_machine.setUnansweredHandler([this](const std::string& command, bool) {
        m_endWords = "the sweep ended: " + m_name + " did not answer " + command;
    });
}

void DeviceSweep::startLinear(const std::vector<double>& numbers,
                              const instrument::UnitFacts& facts) {
    if (numbers.size() != 4) {
        throw DeviceRefusal(
            "StartLinearSweep takes four numbers: the start and stop frequencies and the step in "
            "Hz, and the dwell in seconds");
    }
    instrument::LinearSweep planned;
    if (const auto refusal =
            instrument::checkLinearSweep(numbers[0] / kHzPerMhz, numbers[1] / kHzPerMhz,
                                         numbers[2] / kHzPerMhz, facts, planned)) {
        throw DeviceRefusal(refusal->words);
    }
    begin(sweep::SweepPlan::grid(planned.startMhz, planned.stopMhz, planned.stepMhz), numbers[3],
          facts);
}

void DeviceSweep::startList(const std::vector<double>& numbers,
                            const instrument::UnitFacts& facts) {
    if (numbers.size() < 2) {
        throw DeviceRefusal(
            "StartListSweep takes the dwell in seconds and then the list's frequencies in Hz");
    }
    if (numbers.size() - 1 > sweep::kMaxListEntries) {
        throw DeviceRefusal("a list has at most " + std::to_string(sweep::kMaxListEntries) +
                            " frequencies");
    }
    std::vector<double> points;
    points.reserve(numbers.size() - 1);
    for (std::size_t k = 1; k < numbers.size(); ++k) points.push_back(numbers[k] / kHzPerMhz);
    const auto outside = instrument::pointsOutside(points, facts);
    if (!outside.empty()) {
        const std::size_t first = outside.front();
        const double mhz = points[first];
        using instrument::Quantity;
        std::string words = "point " + std::to_string(first + 1) + " of the list";
        if (std::isfinite(mhz)) {
            words += ", " + instrument::inOperatorUnits(Quantity::Frequency, mhz) + ",";
        }
        words += " is outside " + m_name + "'s range, " +
                 instrument::inOperatorUnits(Quantity::Frequency, facts.fminMhz) + " to " +
                 instrument::inOperatorUnits(Quantity::Frequency, facts.fmaxMhz);
        if (outside.size() > 1) {
            words += " (as " + std::string(outside.size() == 2 ? "is " : "are ") +
                     std::to_string(outside.size() - 1) + " more)";
        }
        throw DeviceRefusal(words);
    }
    begin(sweep::SweepPlan::list(std::move(points)), numbers[0], facts);
}

void DeviceSweep::begin(sweep::SweepPlan plan, double dwellSeconds,
                        const instrument::UnitFacts& facts) {
    // A triggered sweep's points stay at least the shortest dwell, as any sweep's.
    const bool triggered = dwellSeconds == 0.0;
    auto micros = instrument::kMinDwell;
    if (!triggered) {
        const auto dwell = instrument::check(instrument::Setting::Dwell, dwellSeconds, facts, {});
        if (dwell.refusal) throw DeviceRefusal(dwell.refusal->words);
        micros = std::chrono::microseconds(std::llround(*dwell.value * 1e6));
    }
    if (m_machine.running()) {
        throw DeviceRefusal("a sweep is running: stop it with StopSweep first");
    }
    auto planned =
        std::make_unique<sweep::PlannedSweep>(std::move(plan), micros, std::nullopt, facts.fminMhz);
    if (!m_machine.run(*planned)) {
        throw DeviceRefusal("a sweep is running: stop it with StopSweep first");
    }
    m_planned = std::move(planned);
    m_endWords.clear();
    m_triggered = triggered;
    m_triggers = 0;
}

void DeviceSweep::trigger() {
    if (!m_machine.running() || !m_triggered) {
        throw DeviceRefusal(
            "no triggered sweep is running: start one with a dwell of 0 and Trigger sends each "
            "point");
    }
    ++m_triggers;
}

void DeviceSweep::stop() {
    m_machine.stop();
}

SweepProgress DeviceSweep::progress() const {
    SweepProgress progress;
    progress.running = m_machine.running();
    if (m_planned) {
        progress.step = m_planned->stepsSent();
        progress.pass = m_planned->passesBegun();
    }
    return progress;
}

std::optional<double> DeviceSweep::advance(Clock::time_point now) {
    if (m_triggered && m_machine.running() && m_triggers == 0) return std::nullopt;
    const auto command = m_machine.advance(now);
    if (!command) return std::nullopt;
    if (m_triggered && command->role == sweep::SweepMachine::Role::Step && m_triggers > 0) {
        --m_triggers;
    }
    sweep::ExchangeOutcome outcome;
    outcome.sent = Clock::now();
    std::optional<SweepStepSent> step;
    if (command->role == sweep::SweepMachine::Role::Step && m_planned) {
        step = SweepStepSent{command->mhz, m_planned->stepsSent(), m_planned->passesBegun()};
    }
    try {
        m_unit.sweepCommand(command->text, step);
        outcome.result = sweep::ExchangeOutcome::Result::Answered;
    } catch (const UnitFailure&) {
        outcome.result = sweep::ExchangeOutcome::Result::Unanswered;
    }
    outcome.received = Clock::now();
    m_machine.replied(outcome);
    if (outcome.result != sweep::ExchangeOutcome::Result::Answered) return std::nullopt;
    return command->mhz;
}

std::optional<DeviceSweep::Clock::time_point> DeviceSweep::wakeAt(Clock::time_point now) const {
    if (m_triggered && m_machine.running() && m_triggers == 0) return std::nullopt;
    return m_machine.wakeAt(now);
}

}  // namespace tango
