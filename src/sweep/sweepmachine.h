#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sweep/steptiming.h"
#include "sweep/sweepplan.h"

namespace sweep {

// What a front-end chooses where its users need something else; src/sweep/README.md says which
// front-end chooses what.
struct SweepOptions {
    // Stop sends the frequency the unit was last sent once more, so the unit is surely on it.
    // Off (the server's ABORt): Stop sends nothing and the unit stays where the sweep left it.
    bool stopSendsCurrent = true;
    // A second Run while a sweep runs nests (the window: the running sweep waits and goes on when
    // the second has ended). Off: run() refuses it.
    bool nestedRuns = false;
};

// How one command of the machine went. `sent` is just before the command went out, `received`
// just after its reply came in (or the exchange gave up).
struct ExchangeOutcome {
    enum class Result {
        Answered,    // the unit replied
        Skipped,     // nothing was sent (no unit, or the USB interface not chosen): not a failure
        Unanswered,  // the unit did not answer, or the exchange failed
    };
    Result result = Result::Answered;
    std::chrono::steady_clock::time_point sent;
    std::chrono::steady_clock::time_point received;
};

// Why a run ended.
enum class RunEnd {
    Done,        // its passes ended (with the end command, if its host gave one)
    Stopped,     // Stop
    Refused,     // its host had no pass to give (a field that is no number, an unreadable list)
    UnitSilent,  // the unit did not answer one of the machine's commands
};

// What the machine asks of its front-end while a run goes on. The window answers from its
// fields, quor and the server from a fixed plan (PlannedSweep).
class SweepHost {
  public:
    virtual ~SweepHost() = default;

    // The pass to run now; nullopt ends the run at once (RunEnd::Refused, nothing more sent).
    // Asked before every pass; `first` for a run's first pass.
    virtual std::optional<SweepPlan> beginPass(bool first) = 0;
    // A pass has ended: true runs another one.
    virtual bool repeats() = 0;
    // The dwell after a step, asked when its reply came.
    virtual std::chrono::microseconds dwell() = 0;
    // The command that ends a run whose passes are done, and the frequency it sets; nullopt sends
    // nothing.
    struct EndCommand {
        std::string command;
        double mhz = 0.0;
    };
    virtual std::optional<EndCommand> endOfRun(const SweepPlan& lastPass) = 0;

    // A frequency command goes out now (the window shows the frequency).
    virtual void sending(double /*mhz*/) {}
    // A frequency had no command the unit could take (unit::frequencyCommand gave none): nothing
    // was sent, and a step dwells as if it had been.
    virtual void notSent(double /*mhz*/) {}
    // A run ended; `unanswered` is the command the unit did not answer (RunEnd::UnitSilent).
    virtual void runEnded(RunEnd /*how*/, const std::string& /*unanswered*/) {}
};

// The one sweep state machine of every front-end: the plan of each pass, the step it is at, the
// operations on it (run, a second run, stop, going to a frequency), the failure policy and the
// lateness of each step. It has no clock and sends nothing itself: a front-end asks it what to
// send and when (advance, wakeAt), performs the exchange however it does (a pump, a worker
// thread, an asio timer) and tells it the outcome (replied).
//
// The rules:
// - A linear pass starts at its Start and adds Step to the running frequency after each dwell
//   (a grid pass takes its next point instead), while that has not passed Stop
//   (SweepPlan::following); going to a frequency during a dwell
//   (Step Up, Reset) moves the running frequency, and the pass goes on from there. A list pass
//   sends its entries in order.
// - Each step's dwell counts from its reply; the next step (or the end command) is due at
//   reply + dwell. A step's lateness is the moment its command went out minus that due time.
// - After a pass the host says whether another follows. A repeating pass that sent nothing waits
//   the dwell, at least kMinEmptyPassWait, so it never spins.
// - A run whose passes are done sends its host's end command. Stop ends every run at once.
// - A command the unit does not answer ends every run there: nothing more is sent (the commands
//   still waiting are dropped), the unit is left as it is, and the host is told which command.
// - Commands of operations (Stop's, going to a frequency) go out before the next step, in order.
class SweepMachine {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kMinEmptyPassWait{20};

    enum class Role { Step, EndOfRun, Operation };
    struct Command {
        std::string text;
        Role role = Role::Step;
        double mhz = 0.0;
    };

    explicit SweepMachine(SweepOptions options = {}) : m_options(options) {}

    // Starts a run of passes from `host`; with firstStepOnly the run ends after its first step's
    // dwell (Run in Manual Sweep). A run started while one runs nests, or is refused (false)
    // without SweepOptions::nestedRuns.
    bool run(SweepHost& host, bool firstStepOnly = false);
    // Ends every run at once; with SweepOptions::stopSendsCurrent sends the running frequency
    // once more, also when no run is going on. False when that frequency has no command the unit
    // can take: nothing is sent.
    bool stop();
    // Sets the running frequency to mhz and sends it; a run goes on from there after its dwell.
    // False when mhz has no command the unit can take: nothing is sent.
    bool goTo(double mhz);
    // Called for every command the unit did not answer, with whether a run ended by it.
    void setUnansweredHandler(std::function<void(const std::string& command, bool runEnded)> h) {
        m_onUnanswered = std::move(h);
    }

    // Whether a run is going on.
    bool running() const { return !m_runs.empty(); }
    // Whether anything is left to do: a run, a command waiting or one awaiting its reply.
    bool busy() const { return running() || !m_queue.empty() || m_inFlight.has_value(); }
    bool awaitingReply() const { return m_inFlight.has_value(); }

    // Does what is due at `now` and gives the command to send now, if any; the machine then
    // waits for replied() before it gives another.
    std::optional<Command> advance(Clock::time_point now);
    // When advance() has something to do next: now or later; nullopt while a reply is awaited or
    // nothing is left to do.
    std::optional<Clock::time_point> wakeAt(Clock::time_point now) const;
    // The outcome of the command advance() gave last.
    void replied(const ExchangeOutcome& outcome);

    // Sending ahead: a driver whose sending thread waits for the due time itself asks, while a
    // step dwells, for the step that comes next if nothing changes, and when it is due (nullopt
    // at the end of a pass, where the host decides). Any operation on the machine makes the
    // answer stale: the driver withdraws the command it was given before it asks again.
    struct Ahead {
        Command command;
        Clock::time_point due;
    };
    std::optional<Ahead> nextStepAhead() const;
    // The driver sent `text` on its own at `now`, as nextStepAhead() gave it: the machine takes it
    // as the step in flight, or, when an operation changed the course after it went out, as a
    // command of no run whose reply it waits for before it gives another.
    void sentAhead(const std::string& text, Clock::time_point now);

    // The running frequency: what the next step adds Step to, what Stop sends (nothing before
    // there is one). Setting it sends nothing.
    double currentFrequency() const { return m_currentMhz.value_or(0.0); }
    bool hasCurrentFrequency() const { return m_currentMhz.has_value(); }
    void setCurrentFrequency(double mhz) { m_currentMhz = mhz; }
    // The frequency of the last command that went out, if any did.
    std::optional<double> lastSent() const { return m_lastSent; }
    // Lateness of the steps since the last run started when none was running.
    const StepTiming& timing() const { return m_timing; }
    // Steps sent, and passes begun, since then.
    std::uint64_t steps() const { return m_steps; }
    int passes() const { return m_passes; }

  private:
    enum class Phase { NeedPass, NextStep, AwaitingReply, Dwelling, EmptyPassWait, Ending };
    struct Run {
        std::uint64_t id = 0;
        SweepHost* host = nullptr;
        bool firstStepOnly = false;
        Phase phase = Phase::NeedPass;
        bool firstPass = true;
        std::optional<SweepPlan> pass;
        bool stepped = false;                  // the pass has sent a step
        std::size_t nextEntry = 0;             // a list pass's next entry
        Clock::time_point until{};             // the end of the dwell or of the empty-pass wait
        std::optional<Clock::time_point> due;  // when the next step became due after a dwell
    };
    struct InFlight {
        Command command;
        std::uint64_t run = 0;                 // the run a step or end command belongs to
        std::optional<Clock::time_point> due;  // a step's due time, for its lateness
    };

    std::optional<Command> advanceRun(Clock::time_point now);
    std::optional<Command> nextStep(Clock::time_point now);
    std::optional<Command> endPass(Clock::time_point now);
    Run* findRun(std::uint64_t id);
    bool onTop(std::uint64_t id) const { return !m_runs.empty() && m_runs.back().id == id; }
    void endRun(std::uint64_t id, RunEnd how, const std::string& unanswered = {});
    void endAllRuns(RunEnd how, const std::string& unanswered = {});
    Command take(Command command, std::uint64_t run, std::optional<Clock::time_point> due);

    SweepOptions m_options;
    std::vector<Run> m_runs;  // the running sweep last; earlier ones wait below it
    std::deque<Command> m_queue;
    std::optional<InFlight> m_inFlight;
    std::function<void(const std::string&, bool)> m_onUnanswered;
    std::uint64_t m_lastRunId = 0;
    std::optional<double> m_currentMhz;
    std::optional<double> m_lastSent;
    StepTiming m_timing;
    std::uint64_t m_steps = 0;
    int m_passes = 0;
};

}  // namespace sweep
