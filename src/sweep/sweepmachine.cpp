#include "sweep/sweepmachine.h"

#include <algorithm>
#include <utility>

#include "core/logger.h"
#include "core/printabletext.h"
#include "unit/commands.h"

namespace sweep {

namespace {

// Host calls may start or stop runs; a pass of the loop that does not settle in this many
// transitions is a host that keeps giving passes without a step, and waits for the next call.
constexpr int kMostTransitions = 64;

const char* endName(RunEnd how) {
    switch (how) {
        case RunEnd::Done:
            return "done";
        case RunEnd::Stopped:
            return "stopped";
        case RunEnd::Refused:
            return "refused (no pass to run)";
        case RunEnd::UnitSilent:
            return "the unit did not answer";
    }
    return "ended";
}

}  // namespace

bool SweepMachine::run(SweepHost& host, bool firstStepOnly) {
    if (running() && !m_options.nestedRuns) return false;
    if (!running()) {
        m_timing = {};
        m_steps = 0;
        m_passes = 0;
    }
    Run next;
    next.id = ++m_lastRunId;
    next.host = &host;
    next.firstStepOnly = firstStepOnly;
    m_runs.push_back(next);
    core::logLine(core::LogArea::sweep, core::LogLevel::debug,
                  "sweep run " + std::to_string(next.id) + " started" +
                      (firstStepOnly ? " (its first step only)" : ""));
    return true;
}

bool SweepMachine::stop() {
    bool sendable = true;
    if (m_options.stopSendsCurrent && m_currentMhz) {
        std::string command = unit::frequencyCommand(*m_currentMhz);
        sendable = !command.empty();
        if (sendable) m_queue.push_back({std::move(command), Role::Operation, *m_currentMhz});
    }
    endAllRuns(RunEnd::Stopped);
    return sendable;
}

bool SweepMachine::goTo(double mhz) {
    m_currentMhz = mhz;
    std::string command = unit::frequencyCommand(mhz);
    if (command.empty()) return false;
    m_queue.push_back({std::move(command), Role::Operation, mhz});
    return true;
}

SweepMachine::Run* SweepMachine::findRun(std::uint64_t id) {
    const auto found =
        std::find_if(m_runs.begin(), m_runs.end(), [id](const Run& r) { return r.id == id; });
    return found == m_runs.end() ? nullptr : &*found;
}

void SweepMachine::endRun(std::uint64_t id, RunEnd how, const std::string& unanswered) {
    const auto found =
        std::find_if(m_runs.begin(), m_runs.end(), [id](const Run& r) { return r.id == id; });
    if (found == m_runs.end()) return;
    SweepHost* host = found->host;
    m_runs.erase(found);
    if (core::logEnabled(core::LogArea::sweep, core::LogLevel::debug)) {
        core::logLine(core::LogArea::sweep, core::LogLevel::debug,
                      "sweep run " + std::to_string(id) + " " + endName(how) +
                          (unanswered.empty() ? std::string()
                                              : " (\"" + core::printableText(unanswered) + "\")") +
                          " after " + std::to_string(m_steps) + " step(s) in " +
                          std::to_string(m_passes) + " pass(es)");
    }
    host->runEnded(how, unanswered);
}

void SweepMachine::endAllRuns(RunEnd how, const std::string& unanswered) {
    while (!m_runs.empty()) endRun(m_runs.back().id, how, unanswered);
}

SweepMachine::Command SweepMachine::take(Command command, std::uint64_t run,
                                         std::optional<Clock::time_point> due) {
    m_inFlight = InFlight{command, run, due};
    return command;
}

std::optional<SweepMachine::Command> SweepMachine::advance(Clock::time_point now) {
    if (m_inFlight) return std::nullopt;
    for (int i = 0; i < kMostTransitions; ++i) {
        if (!m_queue.empty()) {
            Command command = std::move(m_queue.front());
            m_queue.pop_front();
            return take(std::move(command), 0, std::nullopt);
        }
        if (m_runs.empty()) return std::nullopt;
        Run& run = m_runs.back();
        switch (run.phase) {
            case Phase::NeedPass: {
                const std::uint64_t id = run.id;
                const bool first = run.firstPass;
                std::optional<SweepPlan> pass = run.host->beginPass(first);
                if (!onTop(id)) continue;  // the host ended or started a run meanwhile
                if (!pass) {
                    endRun(id, RunEnd::Refused);
                    continue;
                }
                Run& r = m_runs.back();
                r.firstPass = false;
                r.stepped = false;
                r.nextEntry = 0;
                if (!pass->isList()) m_currentMhz = pass->start();
                r.pass = std::move(pass);
                r.phase = Phase::NextStep;
                ++m_passes;
                continue;
            }
            case Phase::NextStep:
                if (auto command = nextStep(now)) return command;
                continue;
            case Phase::Dwelling:
                if (now < run.until) return std::nullopt;
                if (run.firstStepOnly) {
                    endRun(run.id, RunEnd::Done);
                    continue;
                }
                run.due = run.until;
                run.phase = Phase::NextStep;
                continue;
            case Phase::EmptyPassWait:
                if (now < run.until) return std::nullopt;
                run.phase = Phase::NeedPass;
                continue;
            case Phase::AwaitingReply:
            case Phase::Ending:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<SweepMachine::Command> SweepMachine::nextStep(Clock::time_point now) {
    Run& run = m_runs.back();
    const SweepPlan& pass = *run.pass;
    std::optional<double> mhz;
    if (pass.isList()) {
        if (run.nextEntry < pass.frequencies().size()) mhz = pass.frequencies()[run.nextEntry++];
    } else {
        // The running frequency, which an operation during the dwell may have moved.
        const double running = m_currentMhz.value_or(pass.start());
        if (!run.stepped) {
            if (SweepPlan::goesOn(running, pass.stop(), pass.step())) mhz = running;
        } else {
            mhz = pass.following(running);
        }
    }
    if (!mhz) return endPass(now);

    m_currentMhz = *mhz;
    run.stepped = true;
    ++m_steps;
    std::string command = unit::frequencyCommand(*mhz);
    const std::optional<Clock::time_point> due = std::exchange(run.due, std::nullopt);
    const std::uint64_t id = run.id;
    SweepHost* host = run.host;
    if (command.empty()) {
        // A cut command would set another frequency: nothing goes out, and the step still dwells.
        host->notSent(*mhz);
        if (Run* r = findRun(id)) {
            r->phase = Phase::Dwelling;
            r->until = now + host->dwell();
        }
        return std::nullopt;
    }
    run.phase = Phase::AwaitingReply;
    host->sending(*mhz);
    return take({std::move(command), Role::Step, *mhz}, id, due);
}

std::optional<SweepMachine::Command> SweepMachine::endPass(Clock::time_point now) {
    const std::uint64_t id = m_runs.back().id;
    SweepHost* host = m_runs.back().host;
    const bool repeats = host->repeats();
    if (!onTop(id)) return std::nullopt;
    Run& run = m_runs.back();
    if (repeats) {
        if (run.stepped) {
            run.phase = Phase::NeedPass;
        } else {
            // A repeating pass that sent nothing still waits, so it never spins.
            run.phase = Phase::EmptyPassWait;
            run.until = now + std::max<std::chrono::microseconds>(host->dwell(), kMinEmptyPassWait);
            run.due.reset();
        }
        return std::nullopt;
    }
    const auto end = host->endOfRun(*run.pass);
    if (!onTop(id)) return std::nullopt;
    if (!end || end->command.empty()) {
        endRun(id, RunEnd::Done);
        return std::nullopt;
    }
    m_currentMhz = end->mhz;
    m_runs.back().phase = Phase::Ending;
    m_runs.back().due.reset();
    return take({end->command, Role::EndOfRun, end->mhz}, id, std::nullopt);
}

std::optional<SweepMachine::Ahead> SweepMachine::nextStepAhead() const {
    if (m_inFlight || !m_queue.empty() || m_runs.empty()) return std::nullopt;
    const Run& run = m_runs.back();
    if (run.phase != Phase::Dwelling || run.firstStepOnly || !run.pass) return std::nullopt;
    const SweepPlan& pass = *run.pass;
    std::optional<double> mhz;
    if (pass.isList()) {
        if (run.nextEntry < pass.frequencies().size()) mhz = pass.frequencies()[run.nextEntry];
    } else {
        mhz = pass.following(m_currentMhz.value_or(pass.start()));
    }
    if (!mhz) return std::nullopt;
    std::string command = unit::frequencyCommand(*mhz);
    if (command.empty()) return std::nullopt;
    return Ahead{{std::move(command), Role::Step, *mhz}, run.until};
}

void SweepMachine::sentAhead(const std::string& text, Clock::time_point now) {
    if (m_inFlight) return;
    const auto ahead = nextStepAhead();
    if (ahead && ahead->command.text == text) {
        // The dwell is over by the driver's clock: the step it sent is the one due.
        const auto command = advance(std::max(now, ahead->due));
        if (command && command->text == text) return;
    }
    m_inFlight = InFlight{{text, Role::Operation, 0.0}, 0, std::nullopt};
}

std::optional<SweepMachine::Clock::time_point> SweepMachine::wakeAt(Clock::time_point now) const {
    if (m_inFlight) return std::nullopt;
    if (!m_queue.empty()) return now;
    if (m_runs.empty()) return std::nullopt;
    const Run& run = m_runs.back();
    switch (run.phase) {
        case Phase::NeedPass:
        case Phase::NextStep:
            return now;
        case Phase::Dwelling:
        case Phase::EmptyPassWait:
            return run.until;
        case Phase::AwaitingReply:
        case Phase::Ending:
            break;
    }
    return std::nullopt;
}

void SweepMachine::replied(const ExchangeOutcome& outcome) {
    if (!m_inFlight) return;
    const InFlight done = std::move(*m_inFlight);
    m_inFlight.reset();
    using Result = ExchangeOutcome::Result;
    if (outcome.result != Result::Skipped) m_lastSent = done.command.mhz;

    if (outcome.result == Result::Unanswered) {
        // The unit is left as it is: nothing more goes out, not even what was waiting.
        m_queue.clear();
        const bool runEnded = running();
        endAllRuns(RunEnd::UnitSilent, done.command.text);
        if (m_onUnanswered) m_onUnanswered(done.command.text, runEnded);
        return;
    }
    if (done.due) m_timing.record(outcome.sent - *done.due);
    Run* run = findRun(done.run);
    if (run == nullptr) return;  // the run was stopped meanwhile
    if (done.command.role == Role::EndOfRun) {
        endRun(done.run, RunEnd::Done);
        return;
    }
    if (done.command.role != Role::Step || run->phase != Phase::AwaitingReply) return;
    const std::uint64_t id = run->id;
    const auto dwell = run->host->dwell();
    if ((run = findRun(id)) == nullptr) return;
    run->phase = Phase::Dwelling;
    run->until = outcome.received + dwell;
}

}  // namespace sweep
