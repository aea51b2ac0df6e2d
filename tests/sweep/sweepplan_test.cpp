#include "sweep/sweepplan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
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

// The lines of a list file whose entries, as sent (15 digits), lie beyond Fmin - 100 MHz ..
// Fmax + 100 MHz; lines that hold no frequency and entries past the 1001st are not counted.
TEST(ListRange, LinesBeyondTheUnitsRangeWidenedBy100Mhz) {
    const std::optional<double> none;
    struct Case {
        const char* name;
        std::string file;
        std::optional<double> fmin, fmax;
        std::vector<std::uint64_t> lines;
    };
    const Case cases[] = {
        {"within", "1900\n2000\n4100\n", 2000.0, 4000.0, {}},
        {"just beyond either end", "1899.999\n3000\n4100.001\n", 2000.0, 4000.0, {1, 3}},
        {"far beyond", "99999\n-5\n0\n", 2000.0, 4000.0, {1, 2, 3}},
        {"rounded as sent", "4100.000000000004\n1899.999999999996\n", 2000.0, 4000.0, {}},
        {"blank and bad lines keep their numbers",
         "\nx\n99999\n\n3000\n1\n",
         2000.0,
         4000.0,
         {3, 6}},
        {"a line of several entries once", "3000,5000,6000\n4000, 9000\n", 2000.0, 4000.0, {1, 2}},
        {"only Fmin known", "1\n99999\n", 2000.0, none, {1}},
        {"only Fmax known", "1\n99999\n", none, 4000.0, {2}},
        {"no limits", "1\n99999\n", none, none, {}},
    };
    for (const Case& c : cases) {
        ListParser parser;
        parser.feed(c.file);
        EXPECT_EQ(linesBeyondUnitRange(parser.finish(), c.fmin, c.fmax), c.lines) << c.name;
    }

    std::string longList;
    for (int i = 0; i < 1001; ++i) longList += "3000\n";
    longList += "99999\n";
    ListParser parser;
    parser.feed(longList);
    EXPECT_TRUE(linesBeyondUnitRange(parser.finish(), 2000.0, 4000.0).empty())
        << "the 1002nd entry is not sent";
}

TEST(ListRange, LineNumbersForAReport) {
    EXPECT_EQ(lineNumbersText({4}, 1), "line 4");
    EXPECT_EQ(lineNumbersText({4, 9}, 2), "lines 4 and 9");
    EXPECT_EQ(lineNumbersText({1, 2, 3}, 3), "lines 1, 2 and 3");
    EXPECT_EQ(lineNumbersText({1, 2, 3, 4, 5, 6, 7}, 7), "lines 1, 2, 3, 4, 5 and 2 more");
    EXPECT_EQ(lineNumbersText({1, 2, 3, 4, 5}, 1000), "lines 1, 2, 3, 4, 5 and 995 more");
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
