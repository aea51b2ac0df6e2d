#include "sweep/sweepplan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "sweep/steptiming.h"

namespace sweep {
namespace {

std::vector<double> onePass(SweepPlan& plan, std::size_t most = 100) {
    std::vector<double> out;
    while (out.size() < most) {
        const auto f = plan.next();
        if (!f) break;
        out.push_back(*f);
    }
    return out;
}

TEST(UnitRange, LimitsAsTheConsolesRunInItsOrder) {
    struct Case {
        double start, stop;
        std::optional<double> fmin, fmax;
        double wantStart, wantStop;
        bool startLimited, stopLimited;
    };
    const Case cases[] = {
        {1900, 20100, 2000, 20000, 1900, 20100, false, false},  // exactly on the bounds
        {1899.5, 20100.5, 2000, 20000, 1900, 20100, true, true},
        {30000, 100, 2000, 20000, 20100, 1900, true, true},
        {100, 30000, std::nullopt, 20000, 100, 20100, false, true},
        {100, 30000, std::nullopt, std::nullopt, 100, 30000, false, false},
        // Fmin above Fmax: the later test of each pair wins.
        {5000, 5000, 9000, 3000, 3100, 8900, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.stop);
        const LimitedRange r = limitToUnitRange(c.start, c.stop, c.fmin, c.fmax);
        EXPECT_EQ(r.start, c.wantStart);
        EXPECT_EQ(r.stop, c.wantStop);
        EXPECT_EQ(r.startLimited, c.startLimited);
        EXPECT_EQ(r.stopLimited, c.stopLimited);
    }
}

TEST(LinearPlan, AccumulatesTheStepAndStopsPastStop) {
    struct Case {
        double start, stop, step;
        std::vector<double> want;
        std::optional<std::uint64_t> steps;
    };
    const Case cases[] = {
        {2000, 2100, 50, {2000, 2050, 2100}, 3},
        {2100, 2000, -50, {2100, 2050, 2000}, 3},
        {2100, 2000, 50, {}, 0},
        {2000, 2100, -50, {}, 0},
        {2100, 2000, 0, {}, 0},
        // The sum is held as a double: 2000 + 3 x 0.1 is 2000.2999999999997, still at or below
        // Stop, and 2000.3999999999996 passes 2000.4 only by rounding.
        {2000, 2000.3, 0.1, {2000, 2000.1, 2000 + 0.1 + 0.1, 2000 + 0.1 + 0.1 + 0.1}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.stop << " by " << c.step);
        SweepPlan plan = SweepPlan::linear(c.start, c.stop, c.step);
        EXPECT_EQ(onePass(plan), c.want);
        EXPECT_EQ(plan.stepsPerPass(), c.steps);
        plan.restart();
        EXPECT_EQ(onePass(plan), c.want);
        EXPECT_EQ(plan.endFrequency(1000.0), c.start);
    }
}

TEST(GridPlan, SendsStartPlusWholeStepsAndBothEnds) {
    struct Case {
        double start, stop, step;
        std::vector<double> want;
    };
    const Case cases[] = {
        {2000, 3000, 1000.0 / 3, {2000, 2000 + 1000.0 / 3, 2000 + 2000.0 / 3, 3000}},
        {3000, 2000, -1000.0 / 3, {3000, 3000 - 1000.0 / 3, 3000 - 2000.0 / 3, 2000}},
        {2000,
         2000.000005,
         1e-6,
         {2000, 2000 + 1e-6, 2000 + 2e-6, 2000 + 3e-6, 2000 + 4e-6, 2000.000005}},
        {2000, 2001, 0.3, {2000, 2000.3, 2000 + 2 * 0.3, 2000 + 3 * 0.3}},  // Stop not on the grid
        {2000, 2000, 5, {2000}},
        {2100, 2000, 50, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.stop << " by " << c.step);
        SweepPlan plan = SweepPlan::grid(c.start, c.stop, c.step);
        EXPECT_EQ(onePass(plan), c.want);
        EXPECT_EQ(plan.stepsPerPass(), c.want.size());
    }
    // A point far along a long pass is as near its place as the first steps are.
    const SweepPlan fine = SweepPlan::grid(2000, 20000, 1e-6);
    EXPECT_EQ(fine.stepsPerPass(), 18'000'000'001u);
    EXPECT_EQ(fine.following(2000 + 12'345'678 * 1e-6), 2000 + 12'345'679 * 1e-6);
    EXPECT_EQ(fine.following(20000 - 1e-6), 20000.0);
    EXPECT_EQ(fine.following(20000), std::nullopt);
}

TEST(LinearPlan, StepZeroNeverEndsByItself) {
    SweepPlan plan = SweepPlan::linear(2000, 2000, 0);
    EXPECT_EQ(plan.stepsPerPass(), std::nullopt);
    EXPECT_EQ(onePass(plan, 5), std::vector<double>(5, 2000.0));
}

TEST(ListPlan, EntriesRoundedAndEndAtFmin) {
    SweepPlan plan = SweepPlan::list({2050.5, 2000 + 0.1 + 0.1 + 0.1, 3000});
    EXPECT_EQ(onePass(plan), (std::vector<double>{2050.5, 2000.3, 3000}));
    EXPECT_EQ(plan.stepsPerPass(), 3u);
    EXPECT_EQ(plan.endFrequency(2000.0), 2000.0);
    EXPECT_EQ(plan.endFrequency(std::nullopt), 3000.0);
    EXPECT_EQ(SweepPlan::list({}).endFrequency(std::nullopt), std::nullopt);
}

TEST(Dwell, HalvesGoToTheEvenNeighbourAndTheRangeIsClamped) {
    EXPECT_EQ(dwellMilliseconds(20.5), 20);
    EXPECT_EQ(dwellMilliseconds(21.5), 22);
    EXPECT_EQ(dwellMilliseconds(-0.5), 0);
    EXPECT_EQ(dwellMilliseconds(1e30), 2147483647);
    EXPECT_EQ(dwellMilliseconds(std::nan("")), 0);
}

TEST(ListNotes, SkippedLinesAndIgnoredEntriesInOneLine) {
    ListLoad load;
    EXPECT_EQ(listLoadNotes(load), "");
    load.skippedLines = {3, 7};
    load.skippedLineCount = 2;
    EXPECT_EQ(listLoadNotes(load), "lines 3 and 7 skipped (not a frequency)");
    load.skippedLines = {1, 2, 3, 4, 5};  // a load keeps the first five and counts the rest
    load.skippedLineCount = 7;
    load.ignoredFrequencies = 4;
    EXPECT_EQ(listLoadNotes(load),
              "lines 1, 2, 3, 4, 5 and 2 more skipped (not a frequency); only the first 1001 "
              "frequencies used, 4 ignored");
}

TEST(StepTiming, NearestRankQuantilesAndTheTrueMaximum) {
    using std::chrono::microseconds;
    StepTiming timing;
    EXPECT_EQ(timing.p99(), microseconds(0));
    for (int i = 100; i >= 1; --i) timing.record(microseconds(i));
    EXPECT_EQ(timing.count(), 100u);
    EXPECT_EQ(timing.median(), microseconds(50));
    EXPECT_EQ(timing.p99(), microseconds(99));
    EXPECT_EQ(timing.max(), microseconds(100));

    // Past the sample's size the maximum is still the true one.
    StepTiming many;
    for (std::size_t i = 0; i < StepTiming::kMaxSamples + 10; ++i) many.record(microseconds(1));
    many.record(microseconds(5000));
    EXPECT_EQ(many.max(), microseconds(5000));
    EXPECT_EQ(many.median(), microseconds(1));
}

}  // namespace
}  // namespace sweep
