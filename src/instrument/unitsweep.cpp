/*
 * Drives one unit's sweep, timed or triggered, one at a time. In a timed sweep wake() takes the
 * command that is due from the machine, exchange() and sendPoint() hand it to the link, and the
 * reply goes back to the machine and calls wake() again, which sends the next command or sets the
 * timer. In a triggered sweep trigger() queues and sendTriggered() sends a single point, whose
 * reply starts the next one queued. Both kinds share the step log, the count of points in flight
 * and the generation. Waiting coroutines sleep on timers cancelled as signals, so they recheck
 * their condition after each wake.
 */
#include "instrument/unitsweep.h"

#include <asio/bind_executor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "unit/commands.h"
#include "unit/numbers.h"

namespace instrument {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;

sweep::ExchangeOutcome outcomeOf(const UnitReply& reply) {
    sweep::ExchangeOutcome outcome;
    outcome.sent = reply.sent;
    outcome.received = reply.received;
    switch (reply.result) {
        case usb::ExchangeResult::Performed:
            outcome.result = sweep::ExchangeOutcome::Result::Answered;
            break;
        case usb::ExchangeResult::Skipped:
            // The link skips a unit that is gone: for the server that is no answer.
        case usb::ExchangeResult::NoAnswer:
        case usb::ExchangeResult::Failed:
            outcome.result = sweep::ExchangeOutcome::Result::Unanswered;
            break;
    }
    return outcome;
}

}  // namespace

UnitSweep::UnitSweep(asio::any_io_executor executor, LinkThread& link, int unit,
                     ChangeStream* changes)
    : m_executor(executor),
      m_link(link),
      m_unit(unit),
      m_due(executor),
      m_ended(executor),
      m_served(executor),
      m_changes(changes) {
    m_ended.expires_at(Clock::time_point::max());
    m_served.expires_at(Clock::time_point::max());
    m_machine.setUnansweredHandler([this](const std::string& command, bool) {
        if (m_onFault) {
            m_onFault("unit " + std::to_string(m_unit) + " did not answer the sweep command " +
                      command);
        }
    });
}

UnitSweep::~UnitSweep() {
    // Ends first, so that the handlers queued by the cancels below find the lifetime over and
    // leave the members alone.
    m_lifetime.end();
    m_due.cancel();
    m_ended.cancel();
    m_served.cancel();
}

bool UnitSweep::start(sweep::SweepPlan plan, std::chrono::microseconds dwell, bool continuous,
                      std::optional<double> fmin) {
    if (running()) return false;
    // One pass for a single sweep, no count for a continuous one. If the machine refuses the run,
    // this plan is dropped and the previous one, its steps and the generation stay as they were.
    auto planned = std::make_unique<sweep::PlannedSweep>(
        std::move(plan), dwell, continuous ? std::nullopt : std::optional<int>(1), fmin);
    planned->setEndObserver([this](sweep::RunEnd, const std::string&) { ended(); });
    if (!m_machine.run(*planned)) return false;
    // The plan of the sweep that ended stays until the next start: the machine may still be
    // finishing a command of it.
    m_planned = std::move(planned);
    m_steps.clear();
    m_stepIndex = 0;
    // With no earlier reply to count from, the first step asks a dwell of 0 and is due when it was
    // sent, so it is never late.
    m_lastReceived.reset();
    ++m_generation;
    publishState(true);
    wake();
    return true;
}

bool UnitSweep::arm(sweep::SweepPlan plan, bool continuous) {
    if (running()) return false;
    m_armed.emplace(std::move(plan));
    m_armed->continuous = continuous;
    m_armed->next = m_armed->plan.next();
    m_steps.clear();
    m_lastReceived.reset();
    ++m_generation;
    publishState(true);
    return true;
}

std::optional<std::uint64_t> UnitSweep::trigger() {
    // A single pass whose last point is on its way has nothing left to trigger.
    if (!m_armed || !m_armed->next) return std::nullopt;
    ++m_armed->waiting;
    m_armed->triggeredAt.push_back(Clock::now());
    // Tickets count on across sweeps: after three triggers the next ticket is 4, and its waiter
    // goes on once m_triggersServed reaches 4.
    const std::uint64_t ticket = ++m_triggers;
    if (!m_armed->inFlight) sendTriggered();
    return ticket;
}

asio::awaitable<void> UnitSweep::waitForTrigger(std::uint64_t ticket) {
    const auto sweep = m_lifetime.watch();
    while (m_triggersServed < ticket) {
        asio::error_code ignored;
        co_await m_served.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        // Checked before the loop condition, which reads members that are gone when the sweep is;
        // the watch itself lives in the coroutine.
        if (sweep.ended()) co_return;
    }
}

void UnitSweep::sendTriggered() {
    Armed& armed = *m_armed;
    if (armed.waiting == 0 || !armed.next) return;
    --armed.waiting;
    const Clock::time_point triggered = armed.triggeredAt.front();
    armed.triggeredAt.pop_front();
    const double mhz = *armed.next;
    const std::optional<double> level = armed.plan.levelAt(armed.point);
    const std::string command = unit::frequencyCommand(mhz);
    LoggedStep step;
    step.index = armed.index;
    step.pass = armed.pass;
    step.mhz = mhz;
    step.levelDbm = level;
    ++armed.index;
    ++armed.point;
    armed.next = armed.plan.next();
    // The next point is settled as this one goes out. In a continuous plan of three points the
    // third goes out as index 2 of pass 0, then point returns to 0 and pass becomes 1, while index
    // runs on to 3.
    if (!armed.next && armed.continuous) {
        armed.plan.restart();
        armed.next = armed.plan.next();
        armed.point = 0;
        ++armed.pass;
    }
    if (command.empty()) {
        // A frequency no unit command can hold: nothing goes out, and the trigger is served.
        ++m_triggersServed;
        m_served.cancel();
        if (!armed.next) {
            m_armed.reset();
            ended();
        } else {
            sendTriggered();
        }
        return;
    }
    armed.inFlight = true;
    sendPoint(command, level,
              [this, step, triggered, generation = m_generation](UnitReply reply) mutable {
                  // A stop has cleared the sweep, or another was armed since; the generation tells
                  // that one from the sender, so an old reply cannot serve its triggers.
                  if (!m_armed || m_generation != generation) return;
                  m_armed->inFlight = false;
                  if (!reply.answered()) {
                      m_armed.reset();
                      if (m_onFault) {
                          m_onFault("unit " + std::to_string(m_unit) +
                                    " did not answer the sweep command " +
                                    unit::frequencyCommand(step.mhz));
                      }
                      ended();
                      return;
                  }
                  step.sent = reply.sent;
                  step.received = reply.received;
                  step.sentWall = reply.sentWall;
                  step.receivedWall = reply.receivedWall;
                  remember({step.mhz, reply.sent, reply.received});
                  // Logged while m_armed still holds, since log() keeps the last reply time only
                  // for an armed sweep, and before the waiters are woken, so the step is in the
                  // log when they go on.
                  log(step, triggered);
                  ++m_triggersServed;
                  m_served.cancel();
                  if (!m_armed->next) {
                      m_armed.reset();
                      ended();
                      return;
                  }
                  sendTriggered();
              });
}

void UnitSweep::stop() {
    // Counted first: a level reply that comes after this finds the number changed and holds back
    // its frequency.
    ++m_stops;
    if (m_armed) {
        m_armed.reset();
        ended();
    }
    m_machine.stop();
    wake();
}

UnitSweep::Progress UnitSweep::progress() const {
    Progress progress;
    if (m_armed) {
        progress.step = m_armed->point;
        progress.stepsPerPass = m_armed->plan.stepsPerPass();
        progress.pass = m_armed->pass;
    } else if (m_planned && m_machine.running()) {
        const auto point = m_planned->currentPoint();
        progress.step = point ? *point + 1 : 0;
        progress.stepsPerPass = m_planned->plan().stepsPerPass();
        // A count of 0 passes begun and a count of 1 both give pass 0, and 2 gives pass 1; without
        // the max, 0 - 1 would turn into a huge unsigned number.
        progress.pass = static_cast<std::uint64_t>(std::max(0, m_planned->passesBegun() - 1));
    }
    return progress;
}

void UnitSweep::setContinuous(bool continuous) {
    if (m_armed) {
        m_armed->continuous = continuous;
        return;
    }
    if (m_planned && running()) m_planned->setContinuous(continuous);
}

asio::awaitable<void> UnitSweep::waitUntilEnded() {
    const auto sweep = m_lifetime.watch();
    const std::uint64_t generation = m_generation;
    // A newer sweep has another generation and does not hold the wait by running, but points in
    // flight do, even once nothing runs.
    while ((running() && m_generation == generation) || m_pointsInFlight > 0) {
        asio::error_code ignored;
        co_await m_ended.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        if (sweep.ended()) co_return;
    }
}

// Releases everyone still waiting: with five triggers taken and three served the count jumps to
// five, and the next ticket is 6. The triggered paths clear m_armed before they call this, so that
// the waiters do not find the sweep still armed.
void UnitSweep::ended() {
    // Triggers that no point will answer now are done with.
    m_triggersServed = m_triggers;
    m_served.cancel();
    publishState(false);
    m_ended.cancel();
}

void UnitSweep::wake() {
    const auto now = Clock::now();
    if (const auto command = m_machine.advance(now)) {
        m_due.cancel();
        exchange(*command);
        return;
    }
    const auto when = m_machine.wakeAt(now);
    if (!when) {
        m_due.cancel();
        return;
    }
    // Setting a new expiry cancels the wait set before, whose handler then gets an error and does
    // nothing, so repeated calls do not pile up waits.
    m_due.expires_at(*when);
    m_due.async_wait([this, sweep = m_lifetime.watch()](const asio::error_code& error) {
        if (!error && !sweep.ended()) wake();
    });
}

void UnitSweep::pointAnswered() {
    if (--m_pointsInFlight == 0) m_ended.cancel();
}

void UnitSweep::sendPoint(const std::string& frequency, std::optional<double> level,
                          std::function<void(UnitReply)> done) {
    // Counts points, not commands: level and frequency together make one, and each path below
    // takes it off once.
    ++m_pointsInFlight;
    auto sendFrequency = [this, frequency, done, sweep = m_lifetime.watch()]() {
        m_link.asyncExchange(m_unit, frequency, true,
                             asio::bind_executor(m_executor, [this, done, sweep](UnitReply reply) {
                                 if (sweep.ended()) return;
                                 // Comes before done, which may send the next point and count it
                                 // up again; the cancel only queues the waiters, so they see the
                                 // count as done leaves it.
                                 pointAnswered();
                                 done(std::move(reply));
                             }));
    };
    const std::string levelText = level ? unit::fittedLevelCommand(*level) : std::string();
    if (levelText.empty()) {
        sendFrequency();
        return;
    }
    m_link.asyncExchange(
        m_unit, levelText, true,
        asio::bind_executor(m_executor, [this, sendFrequency, done, stops = m_stops,
                                         sweep = m_lifetime.watch()](UnitReply reply) {
            if (sweep.ended()) return;
            // Stopped while the level went out: the point's frequency stays unsent.
            if (m_stops != stops) {
                pointAnswered();
                return;
            }
            // A level the unit did not answer ends the point: its frequency is not sent and done
            // gets the level's reply as the failure.
            if (reply.answered()) {
                sendFrequency();
            } else {
                pointAnswered();
                done(std::move(reply));
            }
        }));
}

void UnitSweep::exchange(const sweep::SweepMachine::Command& command) {
    std::optional<double> level;
    LoggedStep step;
    const bool isStep = command.role == sweep::SweepMachine::Role::Step && m_planned;
    if (isStep) {
        const auto point = m_planned->currentPoint();
        if (point) level = m_planned->plan().levelAt(*point);
        step.index = m_stepIndex++;
        step.pass = static_cast<std::uint64_t>(std::max(0, m_planned->passesBegun() - 1));
        step.mhz = command.mhz;
        step.levelDbm = level;
    }
    sendPoint(
        command.text, level, [this, isStep, step, mhz = command.mhz](UnitReply reply) mutable {
            const sweep::ExchangeOutcome outcome = outcomeOf(reply);
            if (reply.answered()) {
                m_steps.push_back({mhz, reply.sent, reply.received});
                // At 4097 entries the oldest 2048 go and 2049 stay, so the shift to the front is
                // paid once in 2048 additions, not on each.
                if (m_steps.size() > kStepHistory) {
                    m_steps.erase(m_steps.begin(), m_steps.begin() + kStepHistory / 2);
                }
                if (isStep) {
                    step.sent = reply.sent;
                    step.received = reply.received;
                    step.sentWall = reply.sentWall;
                    step.receivedWall = reply.receivedWall;
                    step.dwellAsked = m_lastReceived ? m_lastDwell : microseconds(0);
                    // The dwell that counts is the one noted at the last reply: received at 0 with
                    // a dwell of 10 ms, this step is due at 10 ms, and sent at 11.5 ms it is 1.5
                    // ms behind, more than kLateBy, so late.
                    const auto due = m_lastReceived ? *m_lastReceived + m_lastDwell : reply.sent;
                    log(step, due);
                    // Set after log(), which measures the achieved dwell from the reply before
                    // this one.
                    m_lastReceived = reply.received;
                    m_lastDwell = m_planned->dwell();
                }
            }
            m_machine.replied(outcome);
            wake();
        });
}

void UnitSweep::remember(const Step& step) {
    m_steps.push_back(step);
    if (m_steps.size() > kStepHistory)
        m_steps.erase(m_steps.begin(), m_steps.begin() + kStepHistory / 2);
}

void UnitSweep::publishState(bool running) {
    if (!m_changes) return;
    instrument::ChangeEvent event;
    event.unit = m_unit;
    event.what = Change::SweepState;
    event.value = running ? 1.0 : 0.0;
    m_changes->publish(std::move(event));
}

void UnitSweep::log(LoggedStep step, Clock::time_point due) {
    if (m_lastReceived)
        step.dwellAchieved = duration_cast<microseconds>(step.sent - *m_lastReceived);
    if (m_armed) m_lastReceived = step.received;
    step.late = step.sent - due > kLateBy;
    m_log.push_back(step);
    while (m_log.size() > kLogSteps) m_log.pop_front();
    if (m_changes) {
        instrument::ChangeEvent event;
        event.unit = m_unit;
        event.what = Change::SweepStep;
        event.value = step.mhz;
        event.step = StepTimes{step.index, step.pass, step.sent, step.received, step.sentWall};
        m_changes->publish(std::move(event));
    }
}

}  // namespace instrument
