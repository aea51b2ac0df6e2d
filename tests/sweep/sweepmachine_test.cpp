#include "sweep/sweepmachine.h"

#include <gtest/gtest.h>

#include "sweep/plannedsweep.h"
#include "sweep/pumpdriver.h"
#include "sweepfixture.h"

namespace sweep {
namespace {

using Ms = std::chrono::milliseconds;
using Us = std::chrono::microseconds;
using sweeptest::Sent;

// The fixture's unit and fake clock; a planned sweep (quor's and the server's) on the machine,
// driven from the pump as quor drives it.
class MachineTest : public sweeptest::UnitOnFakeClock {
  protected:
    void runPlanned(PlannedSweep& planned) {
        ASSERT_TRUE(machine.run(planned));
        driver.setStopRequest([this] { return stopRequested; });
        driver.runUntilIdle();
    }
    SweepMachine machine;
    PumpDriver driver{machine, link, pump};
    bool stopRequested = false;
    std::vector<std::pair<std::string, bool>> unanswered;
};

TEST_F(MachineTest, SinglePassOneDwellApartThenBackToStart) {
    PlannedSweep planned(SweepPlan::linear(2000, 2100, 50), Ms(20), 1, 2000.0);
    RunEnd end = RunEnd::Refused;
    planned.setEndObserver([&end](RunEnd how, const std::string&) { end = how; });
    runPlanned(planned);
    const std::vector<Sent> want = {
        {Ms(0), "F2000"}, {Ms(20), "F2050"}, {Ms(40), "F2100"}, {Ms(60), "F2000"}};
    EXPECT_EQ(sent(), want);
    EXPECT_EQ(end, RunEnd::Done);
    EXPECT_EQ(planned.stepsSent(), 3u);
    EXPECT_EQ(machine.lastSent(), 2000.0);
    // The two steps that followed a dwell.
    EXPECT_EQ(machine.timing().count(), 2u);
    EXPECT_EQ(machine.timing().max(), Ms(0));
}

TEST_F(MachineTest, ListRepeatsThenEndsAtFmin) {
    PlannedSweep planned(SweepPlan::list({2500, 2600}), Ms(10), 2, 2000.0);
    runPlanned(planned);
    EXPECT_EQ(commands(), (std::vector<std::string>{"F2500", "F2600", "F2500", "F2600", "F2000"}));
    EXPECT_EQ(planned.passesBegun(), 2);
}

// A list's dwells per point: each point waits its own, every pass alike; one value serves
// every point; none leaves the sweep's own dwell. The levels go with their points.
TEST_F(MachineTest, ListPointsDwellTheirOwnTime) {
    struct Case {
        std::vector<Us> dwells;
        std::vector<Sent> want;
    };
    const Case cases[] = {
        {{Ms(5), Ms(30), Ms(1)},
         {{Ms(0), "F2500"},
          {Ms(5), "F2600"},
          {Ms(35), "F2700"},
          {Ms(36), "F2500"},
          {Ms(41), "F2600"},
          {Ms(71), "F2700"},
          {Ms(72), "F2000"}}},
        {{Ms(7)},
         {{Ms(0), "F2500"},
          {Ms(7), "F2600"},
          {Ms(14), "F2700"},
          {Ms(21), "F2500"},
          {Ms(28), "F2600"},
          {Ms(35), "F2700"},
          {Ms(42), "F2000"}}},
        {{},
         {{Ms(0), "F2500"},
          {Ms(10), "F2600"},
          {Ms(20), "F2700"},
          {Ms(30), "F2500"},
          {Ms(40), "F2600"},
          {Ms(50), "F2700"},
          {Ms(60), "F2000"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwells.size());
        clearSent();
        SweepPlan plan = SweepPlan::list({2500, 2600, 2700});
        plan.setPointDwells(c.dwells);
        plan.setPointLevels({-1.0, 2.0, 3.0});
        PlannedSweep planned(plan, Ms(10), 2, 2000.0);
        std::vector<std::optional<double>> levels;
        planned.setStepObserver([&](std::uint64_t, int, double) {
            levels.push_back(planned.plan().levelAt(*planned.currentPoint()));
        });
        runPlanned(planned);
        // Times from the run's first step: the fake clock goes on from the case before.
        std::vector<Sent> run = sent();
        for (Sent& s : run) s.at -= sent().front().at;
        EXPECT_EQ(run, c.want);
        EXPECT_EQ(levels, (std::vector<std::optional<double>>{-1.0, 2.0, 3.0, -1.0, 2.0, 3.0}));
    }
}

// A stop during a dwell ends the sweep at once and sends that step's frequency once more.
TEST_F(MachineTest, StopMidDwellLeavesTheUnitOnTheStep) {
    pump.at(Ms(30), [this] { stopRequested = true; });
    PlannedSweep planned(SweepPlan::linear(2000, 2100, 50), Ms(20), std::nullopt, std::nullopt);
    RunEnd end = RunEnd::Done;
    planned.setEndObserver([&end](RunEnd how, const std::string&) { end = how; });
    runPlanned(planned);
    const std::vector<Sent> want = {{Ms(0), "F2000"}, {Ms(20), "F2050"}, {Ms(30), "F2050"}};
    EXPECT_EQ(sent(), want);
    EXPECT_EQ(end, RunEnd::Stopped);
    EXPECT_EQ(machine.lastSent(), 2050.0);
    EXPECT_EQ(machine.timing().count(), 1u);
}

TEST_F(MachineTest, ContinuousOverNothingWaitsAndStops) {
    pump.at(Ms(100), [this] { stopRequested = true; });
    PlannedSweep planned(SweepPlan::list({}), Ms(0), std::nullopt, 2000.0);
    runPlanned(planned);
    EXPECT_TRUE(commands().empty()) << "nothing was ever sent, so Stop has nothing to repeat";
    EXPECT_EQ(planned.passesBegun(), 5);  // one wait of 20 ms per empty pass
    EXPECT_EQ(pump.elapsed(), Ms(100));
}

// The failure policy: the step the unit leaves unanswered ends the sweep there, nothing more is
// sent (neither the end command nor Stop's repeat), the handler names the command; once the unit
// answers again the next run works.
TEST_F(MachineTest, AUnitFallingSilentEndsTheSweepOnItsCommand) {
    link.setReplyTimeLimit(Ms(30));
    machine.setUnansweredHandler([this](const std::string& command, bool runEnded) {
        unanswered.emplace_back(command, runEnded);
    });
    pump.at(Ms(25), [this] { platform.setNeverAnswers(1, true); });
    PlannedSweep planned(SweepPlan::linear(2000, 2300, 100), Ms(20), std::nullopt, 2000.0);
    RunEnd end = RunEnd::Done;
    planned.setEndObserver([&end](RunEnd how, const std::string&) { end = how; });
    runPlanned(planned);
    EXPECT_EQ(commands(), (std::vector<std::string>{"F2000", "F2100", "F2200"}));
    EXPECT_EQ(end, RunEnd::UnitSilent);
    EXPECT_EQ(unanswered, (std::vector<std::pair<std::string, bool>>{{"F2200", true}}));
    EXPECT_FALSE(machine.busy());

    platform.setNeverAnswers(1, false);
    clearSent();
    PlannedSweep again(SweepPlan::linear(2000, 2100, 100), Ms(20), 1, 2000.0);
    planned.setEndObserver({});
    runPlanned(again);
    EXPECT_EQ(commands(), (std::vector<std::string>{"F2000", "F2100", "F2000"}));
}

// A small host whose answers a test sets, on the machine alone with explicit times.
class ScriptedHost : public SweepHost {
  public:
    std::optional<SweepPlan> plan = SweepPlan::linear(100, 400, 100);
    bool repeat = false;
    Us dwellTime = Ms(10);
    std::vector<RunEnd> ends;
    std::optional<SweepPlan> beginPass(bool) override { return plan; }
    bool repeats() override { return repeat; }
    Us dwell() override { return dwellTime; }
    std::optional<EndCommand> endOfRun(const SweepPlan& last) override {
        return EndCommand{"F" + std::to_string(static_cast<int>(last.start())), last.start()};
    }
    void runEnded(RunEnd how, const std::string&) override { ends.push_back(how); }
};

class PureMachine : public ::testing::Test {
  protected:
    using Clock = SweepMachine::Clock;
    // Gives the command due at t, answered `latency` later; its text, or "" when none is due.
    std::string exchangeAt(Us t, Us latency = Us(0)) {
        const auto command = machine.advance(at(t));
        if (!command) return {};
        machine.replied({ExchangeOutcome::Result::Answered, at(t), at(t + latency)});
        return command->text;
    }
    static Clock::time_point at(Us t) { return Clock::time_point{} + std::chrono::hours(1) + t; }

    SweepMachine machine;
    ScriptedHost host;
};

TEST_F(PureMachine, NextStepIsDueOneDwellAfterTheReplyAndItsLatenessIsMeasuredFromThere) {
    ASSERT_TRUE(machine.run(host));
    EXPECT_EQ(exchangeAt(Us(0), Us(1000)), "F100");
    EXPECT_EQ(machine.wakeAt(at(Us(1000))), at(Us(11000)));
    EXPECT_EQ(exchangeAt(Us(10999)), "") << "not due before reply + dwell";
    EXPECT_EQ(exchangeAt(Us(11300), Us(1000)), "F200");
    EXPECT_EQ(exchangeAt(Us(22300 + 700)), "F300");
    EXPECT_EQ(machine.timing().count(), 2u);
    EXPECT_EQ(machine.timing().max(), Us(700));
}

TEST_F(PureMachine, GoingToAFrequencyDuringADwellMovesTheSweepOnFromThere) {
    ASSERT_TRUE(machine.run(host));
    EXPECT_EQ(exchangeAt(Us(0)), "F100");
    ASSERT_TRUE(machine.goTo(250));
    EXPECT_EQ(exchangeAt(Us(2000)), "F250") << "an operation goes out at once";
    EXPECT_EQ(exchangeAt(Us(10000)), "F350") << "the dwell of the step still counts";
    EXPECT_EQ(exchangeAt(Us(20000)), "F100") << "450 is beyond Stop: the end command";
    EXPECT_EQ(host.ends, std::vector<RunEnd>{RunEnd::Done});
}

TEST_F(PureMachine, StopWhileAStepAwaitsItsReplySendsAfterItAndTheReplyRevivesNothing) {
    ASSERT_TRUE(machine.run(host));
    const auto step = machine.advance(at(Us(0)));
    ASSERT_TRUE(step);
    EXPECT_TRUE(machine.stop());
    EXPECT_FALSE(machine.advance(at(Us(0)))) << "one command at a time";
    machine.replied({ExchangeOutcome::Result::Answered, at(Us(0)), at(Us(500))});
    EXPECT_EQ(exchangeAt(Us(600)), "F100");
    EXPECT_FALSE(machine.busy());
    EXPECT_EQ(host.ends, std::vector<RunEnd>{RunEnd::Stopped});
}

// A Step Up, and the window's Stop, made while a step awaits its reply wait behind it; when the
// unit leaves that step unanswered, none of them goes out after it, then or later.
TEST_F(PureMachine, ASilentUnitDropsTheCommandsWaitingBehindItsStep) {
    SweepMachine window(SweepOptions{.stopSendsCurrent = true, .nestedRuns = true});
    std::vector<std::pair<std::string, bool>> unanswered;
    window.setUnansweredHandler([&unanswered](const std::string& command, bool runEnded) {
        unanswered.emplace_back(command, runEnded);
    });
    auto silentAfter = [&window](Us t) {
        const auto step = window.advance(at(t));
        EXPECT_TRUE(step);
        return step ? step->text : std::string();
    };
    auto nothingMore = [&window](Us t) {
        EXPECT_FALSE(window.advance(at(t)));
        EXPECT_FALSE(window.busy());
    };

    ASSERT_TRUE(window.run(host));
    EXPECT_EQ(silentAfter(Us(0)), "F100");
    ASSERT_TRUE(window.goTo(250));
    window.replied({ExchangeOutcome::Result::Unanswered, at(Us(0)), at(Us(30000))});
    nothingMore(Us(30000));
    EXPECT_EQ(host.ends, std::vector<RunEnd>{RunEnd::UnitSilent});

    ASSERT_TRUE(window.run(host));
    EXPECT_EQ(silentAfter(Us(40000)), "F100");
    ASSERT_TRUE(window.goTo(250));
    ASSERT_TRUE(window.stop());  // ends the run at once; its F250 waits behind the step
    window.replied({ExchangeOutcome::Result::Unanswered, at(Us(40000)), at(Us(70000))});
    nothingMore(Us(70000));
    EXPECT_EQ(host.ends, (std::vector<RunEnd>{RunEnd::UnitSilent, RunEnd::Stopped}));
    EXPECT_EQ(unanswered,
              (std::vector<std::pair<std::string, bool>>{{"F100", true}, {"F100", false}}));

    // What comes after goes out alone: nothing dropped was kept for the unit's return.
    ASSERT_TRUE(window.goTo(300));
    const auto next = window.advance(at(Us(80000)));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->text, "F300");
    window.replied({ExchangeOutcome::Result::Answered, at(Us(80000)), at(Us(80000))});
    nothingMore(Us(80000));
}

TEST_F(PureMachine, SecondRunNestsOnlyWhenChosen) {
    host.plan = SweepPlan::linear(100, 2000, 100);
    EXPECT_TRUE(machine.run(host));
    EXPECT_FALSE(machine.run(host)) << "refused by default";

    SweepMachine window(SweepOptions{.stopSendsCurrent = true, .nestedRuns = true});
    ScriptedHost inner;
    inner.plan = SweepPlan::linear(1000, 1000, 1);
    ASSERT_TRUE(window.run(host));
    auto exchange = [&window](Us t) {
        const auto c = window.advance(at(t));
        if (c) window.replied({ExchangeOutcome::Result::Answered, at(t), at(t)});
        return c ? c->text : std::string();
    };
    EXPECT_EQ(exchange(Us(0)), "F100");
    ASSERT_TRUE(window.run(inner));
    EXPECT_EQ(exchange(Us(1000)), "F1000");
    EXPECT_EQ(exchange(Us(11000)), "F1000") << "the second run's end command";
    // The first run goes on from the frequency the second left, its own dwell long over.
    EXPECT_EQ(exchange(Us(11000)), "F1100");
    EXPECT_EQ(inner.ends, std::vector<RunEnd>{RunEnd::Done});
}

// A driver that sends the next step ahead: the machine names it and its due time while the step
// dwells; taken back by an operation, and, once gone out, the machine waits for its reply even
// when Stop came meanwhile, and sends Stop's command after it.
TEST_F(PureMachine, StepsSentAheadByTheDriver) {
    ASSERT_TRUE(machine.run(host));
    EXPECT_EQ(exchangeAt(Us(0), Us(1000)), "F100");
    auto ahead = machine.nextStepAhead();
    ASSERT_TRUE(ahead);
    EXPECT_EQ(ahead->command.text, "F200");
    EXPECT_EQ(ahead->due, at(Us(11000)));
    machine.sentAhead("F200", at(Us(11200)));
    EXPECT_TRUE(machine.awaitingReply());
    machine.replied({ExchangeOutcome::Result::Answered, at(Us(11200)), at(Us(12000))});
    EXPECT_EQ(machine.timing().max(), Us(200));
    EXPECT_EQ(machine.currentFrequency(), 200);

    ahead = machine.nextStepAhead();
    ASSERT_TRUE(ahead);
    EXPECT_EQ(ahead->command.text, "F300");
    EXPECT_TRUE(machine.stop());
    EXPECT_FALSE(machine.nextStepAhead()) << "stale after an operation";
    machine.sentAhead("F300", at(Us(22000)));  // it had gone out before Stop was seen
    EXPECT_FALSE(machine.advance(at(Us(22000)))) << "its reply comes first";
    machine.replied({ExchangeOutcome::Result::Answered, at(Us(22000)), at(Us(22500))});
    EXPECT_EQ(exchangeAt(Us(22600)), "F200") << "then Stop's command";
    EXPECT_FALSE(machine.busy());

    // The last step of a pass has none ahead: the host decides what follows.
    host.plan = SweepPlan::linear(100, 100, 100);
    ASSERT_TRUE(machine.run(host));
    EXPECT_EQ(exchangeAt(Us(30000)), "F100");
    EXPECT_FALSE(machine.nextStepAhead());
}

TEST_F(PureMachine, OptionsOfStop) {
    SweepMachine server(SweepOptions{.stopSendsCurrent = false, .nestedRuns = false});
    ASSERT_TRUE(server.run(host));
    ASSERT_TRUE(server.advance(at(Us(0))));
    server.replied({ExchangeOutcome::Result::Answered, at(Us(0)), at(Us(0))});
    server.stop();
    EXPECT_FALSE(server.busy()) << "ABORt leaves the unit where the sweep left it";
    EXPECT_EQ(host.ends, std::vector<RunEnd>{RunEnd::Stopped});

    SweepMachine idle;
    EXPECT_TRUE(idle.stop());
    EXPECT_FALSE(idle.busy()) << "before any frequency there is nothing to repeat";
    idle.setCurrentFrequency(1e20);
    EXPECT_FALSE(idle.stop()) << "a frequency without a command is not sent cut";
    EXPECT_FALSE(idle.busy());
}

TEST_F(PureMachine, RefusedPassAndEmptyRepeatingPasses) {
    host.plan.reset();
    ASSERT_TRUE(machine.run(host));
    EXPECT_EQ(exchangeAt(Us(0)), "");
    EXPECT_EQ(host.ends, std::vector<RunEnd>{RunEnd::Refused});

    host.plan = SweepPlan::linear(500, 400, 100);  // no step
    host.repeat = true;
    host.dwellTime = Ms(5);
    ASSERT_TRUE(machine.run(host));
    EXPECT_EQ(exchangeAt(Us(0)), "");
    EXPECT_EQ(machine.wakeAt(at(Us(0))), at(Ms(20))) << "at least 20 ms between empty passes";
    host.dwellTime = Ms(30);
    EXPECT_EQ(exchangeAt(Ms(20)), "");
    EXPECT_EQ(machine.wakeAt(at(Ms(20))), at(Ms(50))) << "or the dwell, when longer";
}

}  // namespace
}  // namespace sweep
