#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/lifetime.h"
#include "instrument/changestream.h"
#include "instrument/linkthread.h"
#include "sweep/plannedsweep.h"
#include "sweep/steptiming.h"
#include "sweep/sweepmachine.h"
#include "sweep/sweepplan.h"

namespace instrument {

// A unit's sweep in the server: the one sweep machine (sweep::SweepMachine) with a fixed plan,
// driven by an asio timer on the network thread; each command is exchanged on its unit's thread
// (LinkThread), ahead of the queries waiting there, and its dwell counts from the reply. Nothing
// polls and no thread sleeps. A sweep belongs to the unit, not to a client: it goes on when the
// client that started it leaves. A single sweep ends after its pass by sending the plan's end
// frequency, as the console's end-of-run sequence does. The server's choices of the machine's
// options: stop() (ABORt) ends a sweep at once and sends nothing, leaving the unit on the step it
// was on; a second start while one runs is refused.
//
// A triggered sweep (arm) sends nothing on its own: each trigger sends the plan's next point at
// once, ahead of the queries waiting on the unit, and a single pass ends with the reply to its
// last point, the unit left there. Every step of either kind goes into the step log and to the
// change stream with the times of its own exchange.
class UnitSweep {
  public:
    using Clock = std::chrono::steady_clock;

    struct Step {
        double mhz = 0.0;
        Clock::time_point sent;
        Clock::time_point received;
    };

    // One step as it went out: what was sent and the times of the exchange of its frequency
    // command (the level, when the point has one, went out just before).
    struct LoggedStep {
        std::uint64_t index = 0;  // 0-based over the sweep
        std::uint64_t pass = 0;   // 0-based
        double mhz = 0.0;
        std::optional<double> levelDbm;
        Clock::time_point sent;
        Clock::time_point received;
        std::chrono::system_clock::time_point sentWall;
        std::chrono::system_clock::time_point receivedWall;
        // The wait asked before this step and the one it had: from the reply to the step
        // before to this step's sending (0 for a sweep's first step). A triggered step asks none.
        std::chrono::microseconds dwellAsked{0};
        std::chrono::microseconds dwellAchieved{0};
        // Went out more than kLateBy after it was due (its dwell's end, or its trigger).
        bool late = false;
    };
    static constexpr std::size_t kLogSteps = 4096;
    static constexpr std::chrono::microseconds kLateBy{1000};

    UnitSweep(asio::any_io_executor executor, LinkThread& link, int unit,
              ChangeStream* changes = nullptr);
    // Cancels its timer and ends its lifetime: replies still owed by the link and coroutines
    // waiting for a trigger or the end complete without touching it.
    ~UnitSweep();
    UnitSweep(const UnitSweep&) = delete;
    UnitSweep& operator=(const UnitSweep&) = delete;

    // False when a sweep is running already. `fmin` is where a finished list sweep leaves the unit.
    bool start(sweep::SweepPlan plan, std::chrono::microseconds dwell, bool continuous,
               std::optional<double> fmin);
    // A triggered sweep of `plan`: nothing is sent until trigger(). False when a sweep runs.
    bool arm(sweep::SweepPlan plan, bool continuous);
    // Sends the armed sweep's next point (after the one in flight, if any); nullopt when no
    // sweep is armed, else the trigger's number for waitForTrigger.
    std::optional<std::uint64_t> trigger();
    // Completes once trigger `ticket` has had its point's reply, or the sweep has ended.
    asio::awaitable<void> waitForTrigger(std::uint64_t ticket);
    bool armed() const { return m_armed.has_value(); }
    void stop();
    // Off: the pass that is running is the last one.
    void setContinuous(bool continuous);
    bool running() const { return m_machine.running() || m_armed; }
    bool continuous() const {
        return m_armed ? m_armed->continuous : m_planned && m_planned->continuous();
    }
    // Where the sweep is: the point of the pass sent last (from 1; 0 before the first), the
    // points a pass has (none for one that never ends) and the pass (from 0).
    struct Progress {
        std::uint64_t step = 0;
        std::optional<std::uint64_t> stepsPerPass;
        std::uint64_t pass = 0;
    };
    Progress progress() const;
    // Counts the sweeps started: the one running now, or the last one, is this number.
    std::uint64_t generation() const { return m_generation; }
    // Completes once the sweep running when it was called has ended (at once when none runs)
    // and the point it had handed to the unit has been answered.
    asio::awaitable<void> waitUntilEnded();

    // Called when a command of the sweep finds the unit silent or gone; the sweep ends there.
    void setFaultHandler(std::function<void(const std::string&)> handler) {
        m_onFault = std::move(handler);
    }
    // How late each step went out against its dwell's deadline, since the last start.
    const sweep::StepTiming& timing() const { return m_machine.timing(); }
    // The most recent commands of the sweep (at most kStepHistory), oldest first.
    const std::vector<Step>& recentSteps() const { return m_steps; }
    static constexpr std::size_t kStepHistory = 4096;
    // The last kLogSteps steps, oldest first; a new sweep adds to them (SWE:LOG:CLE clears).
    const std::deque<LoggedStep>& stepLog() const { return m_log; }
    void clearStepLog() { m_log.clear(); }

  private:
    struct Armed {
        explicit Armed(sweep::SweepPlan armedPlan) : plan(std::move(armedPlan)) {}
        sweep::SweepPlan plan;
        bool continuous = false;
        std::optional<double> next;  // the point the next trigger sends; none: the pass is done
        std::size_t point = 0;       // its place in the pass
        std::uint64_t pass = 0;
        std::uint64_t index = 0;
        unsigned waiting = 0;  // triggers not yet served
        std::deque<Clock::time_point> triggeredAt;
        bool inFlight = false;
    };
    void wake();
    void exchange(const sweep::SweepMachine::Command& command);
    // One point's reply has come (or its frequency was left unsent by a stop).
    void pointAnswered();
    // The point's level command first, when it has a level, then its frequency command;
    // `done` hears the reply to the last one sent.
    void sendPoint(const std::string& frequency, std::optional<double> level,
                   std::function<void(UnitReply)> done);
    void sendTriggered();
    void log(LoggedStep step, Clock::time_point due);
    void publishState(bool running);
    void remember(const Step& step);
    void ended();

    asio::any_io_executor m_executor;
    LinkThread& m_link;
    int m_unit;
    sweep::SweepMachine m_machine{
        sweep::SweepOptions{.stopSendsCurrent = false, .nestedRuns = false}};
    std::unique_ptr<sweep::PlannedSweep> m_planned;
    asio::steady_timer m_due;
    asio::steady_timer m_ended;   // never expires; cancelled to wake those waiting for the end
    asio::steady_timer m_served;  // likewise, for those waiting for a trigger's point
    std::uint64_t m_triggers = 0;
    std::uint64_t m_triggersServed = 0;
    std::uint64_t m_generation = 0;
    // The points handed to the unit's queue whose replies have not come: a stop waits for them,
    // so nothing of the sweep reaches the unit after the stop is answered.
    unsigned m_pointsInFlight = 0;
    std::uint64_t m_stops = 0;
    // What the link's replies, the timer's wakes and the waiting coroutines look at before they
    // touch this sweep: one that comes after it is gone (its unit forgotten, the server torn
    // down) ends there.
    core::Lifetime m_lifetime;
    std::vector<Step> m_steps;
    std::deque<LoggedStep> m_log;
    ChangeStream* m_changes;
    std::optional<Armed> m_armed;
    std::uint64_t m_stepIndex = 0;  // of the timed sweep
    std::optional<Clock::time_point> m_lastReceived;
    std::chrono::microseconds m_lastDwell{0};
    std::function<void(const std::string&)> m_onFault;
};

}  // namespace instrument
