#include "sweep/sweeprunner.h"

#include <gtest/gtest.h>

#include "sweepfixture.h"

namespace sweep {
namespace {

using Ms = std::chrono::milliseconds;

// The fixture's unit, fake clock and command log; the runner instead of the window's engine.
class RunnerTest : public sweeptest::SweepFixture {
  protected:
    SweepOutcome run(SweepPlan plan, SweepSettings settings) {
        SweepRunner runner(link, pump);
        runner.setStopRequest([this] { return stopRequested; });
        return runner.run(plan, settings);
    }
    bool stopRequested = false;
};

TEST_F(RunnerTest, SinglePassOneDwellApartThenBackToStart) {
    const SweepOutcome outcome = run(SweepPlan::linear(2000, 2100, 50), {20, 1, 2000.0});
    const std::vector<sweeptest::Sent> want = {
        {Ms(0), "F2000"}, {Ms(20), "F2050"}, {Ms(40), "F2100"}, {Ms(60), "F2000"}};
    EXPECT_EQ(sent(), want);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(outcome.steps, 3u);
    EXPECT_EQ(outcome.leftAt, 2000.0);
    EXPECT_EQ(outcome.timing.count(), 3u);
    EXPECT_EQ(outcome.timing.max(), Ms(0));
}

TEST_F(RunnerTest, ListRepeatsThenEndsAtFmin) {
    const SweepOutcome outcome = run(SweepPlan::list({2500, 2600}), {10, 2, 2000.0});
    EXPECT_EQ(commands(), (std::vector<std::string>{"F2500", "F2600", "F2500", "F2600", "F2000"}));
    EXPECT_EQ(outcome.passes, 2);
}

// A stop during a dwell ends the sweep at once and sends that step's frequency once more.
TEST_F(RunnerTest, StopMidDwellLeavesTheUnitOnTheStep) {
    pump.at(Ms(30), [this] { stopRequested = true; });
    const SweepOutcome outcome = run(SweepPlan::linear(2000, 2100, 50), {20, std::nullopt, {}});
    const std::vector<sweeptest::Sent> want = {
        {Ms(0), "F2000"}, {Ms(20), "F2050"}, {Ms(30), "F2050"}};
    EXPECT_EQ(sent(), want);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.leftAt, 2050.0);
    EXPECT_EQ(outcome.timing.count(), 1u);
}

TEST_F(RunnerTest, ContinuousOverNothingWaitsAndStops) {
    pump.at(Ms(100), [this] { stopRequested = true; });
    const SweepOutcome outcome = run(SweepPlan::list({}), {0, std::nullopt, 2000.0});
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.passes, 5);  // one wait of 20 ms per empty pass
    EXPECT_EQ(pump.elapsed(), Ms(100));
}

}  // namespace
}  // namespace sweep
