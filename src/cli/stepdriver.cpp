#include "cli/stepdriver.h"

#include <limits>

#include "sweep/exchangeresult.h"
#include "unit/commands.h"

namespace cli {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;

// One line of `in`, however long, without keeping it: false at its end (or when a signal cut
// the read short).
bool takeLine(std::istream& in) {
    if (!in.good()) return false;
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    return in.gcount() > 0;
}

}  // namespace

sweep::ExchangeOutcome StepDriver::sendPoint(
    double mhz, const std::string& command, std::optional<double> level, std::uint64_t pass,
    std::optional<std::chrono::steady_clock::time_point> due,
    std::vector<sweep::StepRecord>* records) {
    const std::vector<UnitExchange> done = m_units.send(mhz, command, level);
    sweep::ExchangeOutcome outcome;
    outcome.result = sweep::ExchangeOutcome::Result::Unanswered;
    if (done.empty()) return outcome;
    outcome.sent = done.front().sent;
    outcome.received = done.front().received;
    outcome.result = sweep::resultOf(done.front().result);
    for (const UnitExchange& unit : done) {
        outcome.received = std::max(outcome.received, unit.received);
        if (unit.result != usb::ExchangeResult::Performed)
            outcome.result = sweep::resultOf(unit.result);
    }
    if (m_units.failed()) outcome.result = sweep::ExchangeOutcome::Result::Unanswered;
    if (outcome.result != sweep::ExchangeOutcome::Result::Answered) return outcome;
    for (const UnitExchange& unit : done) {
        sweep::StepRecord step;
        step.index = m_index;
        step.pass = pass;
        step.unit = unit.unit;
        step.mhz = unit.mhz;
        step.levelDbm = level;
        step.sent = unit.sent;
        step.sentWall = unit.sentWall;
        step.received = unit.received;
        step.receivedWall = unit.receivedWall;
        if (m_dwellStart) {
            step.dwellAsked = m_dwellAsked;
            step.dwellAchieved = duration_cast<microseconds>(unit.sent - *m_dwellStart);
        }
        if (due) step.late = unit.sent - *due > sweep::StepRecord::kLateBy;
        if (m_record) m_record(step);
        if (records) records->push_back(step);
    }
    ++m_index;
    m_dwellStart = outcome.received;
    return outcome;
}

void StepDriver::runUntilIdle() {
    for (;;) {
        if (m_stopRequested && m_machine.running() && m_stopRequested()) m_machine.stop();
        const auto now = m_pump.now();
        if (const auto command = m_machine.advance(now)) {
            sweep::ExchangeOutcome outcome;
            if (command->role == sweep::SweepMachine::Role::Step) {
                std::optional<double> level;
                if (const auto point = m_planned.currentPoint())
                    level = m_planned.plan().levelAt(*point);
                const auto pass =
                    static_cast<std::uint64_t>(std::max(0, m_planned.passesBegun() - 1));
                std::optional<std::chrono::steady_clock::time_point> due;
                if (m_dwellStart) due = *m_dwellStart + m_dwellAsked;
                outcome = sendPoint(command->mhz, command->text, level, pass, due, nullptr);
                m_machine.replied(outcome);
                // The dwell the machine took for this step, for the next step's record.
                m_dwellAsked = m_planned.dwell();
                continue;
            }
            const std::vector<UnitExchange> done =
                m_units.send(command->mhz, command->text, std::nullopt);
            outcome.result = sweep::ExchangeOutcome::Result::Unanswered;
            if (!done.empty() && !m_units.failed()) {
                outcome.result = sweep::ExchangeOutcome::Result::Answered;
                outcome.sent = done.front().sent;
                outcome.received = done.back().received;
            }
            m_machine.replied(outcome);
            continue;
        }
        const auto wake = m_machine.wakeAt(now);
        if (!wake) return;
        if (*wake > now) m_pump.waitForEventsUntil(*wake);
    }
}

void StepDriver::runOnLines(
    std::istream& in, const std::function<void(const std::vector<sweep::StepRecord>&)>& stepped) {
    sweep::SweepPlan plan = m_planned.plan();
    std::size_t point = 0;
    m_planned.beginPass(true);
    m_linePasses = 1;
    m_dwellAsked = microseconds(0);
    std::optional<double> next = plan.next();
    for (;;) {
        if (!next) {
            if (!m_planned.repeats()) return;
            m_planned.beginPass(false);
            plan.restart();
            point = 0;
            ++m_linePasses;
            next = plan.next();
            if (!next) return;
        }
        const bool line = takeLine(in);
        if (m_stopRequested && m_stopRequested()) {
            m_interrupted = true;
            if (m_lastPoint)
                m_units.send(*m_lastPoint, unit::frequencyCommand(*m_lastPoint), std::nullopt);
            return;
        }
        if (!line) return;
        const auto asked = m_pump.now();
        const std::string command = unit::frequencyCommand(*next);
        std::vector<sweep::StepRecord> records;
        const sweep::ExchangeOutcome outcome =
            sendPoint(*next, command, plan.levelAt(point),
                      static_cast<std::uint64_t>(m_linePasses - 1), asked, &records);
        ++point;
        if (outcome.result != sweep::ExchangeOutcome::Result::Answered) return;
        m_lastPoint = *next;
        m_lineTiming.record(outcome.sent - asked);
        stepped(records);
        next = plan.next();
    }
}

}  // namespace cli
