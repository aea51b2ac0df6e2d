// Each of the instrument's rules once, as every face meets it.
#include "instrument/settingrules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using instrument::Limits;
using instrument::Refusal;
using instrument::Setting;

// A QUOR-2-20 with the level control option, and a VELD-0.5-6 without it.
const instrument::UnitFacts kLevelled{2000.0, 20000.0, true, -10.0, 10.0};
const instrument::UnitFacts kPlain{500.0, 6000.0, false, std::nullopt, std::nullopt};
const instrument::SweepValues kWhole{2000.0, 20000.0, 50.0};

TEST(SettingRules, LimitsComeFromTheUnitAndTheSweep) {
    struct Case {
        Setting setting;
        instrument::SweepValues sweep;
        Limits expected;
    };
    const Case cases[] = {
        {Setting::Frequency, kWhole, {2000.0, 20000.0, 2000.0}},
        {Setting::Start, kWhole, {2000.0, 20000.0, 2000.0}},
        {Setting::Stop, kWhole, {2000.0, 20000.0, 20000.0}},
        {Setting::Step, kWhole, {1e-6, 18000.0, 50.0}},
        // Center keeps the span inside the range, Span keeps the center where it is.
        {Setting::Center, {3000.0, 5000.0, 50.0}, {3000.0, 19000.0, 11000.0}},
        {Setting::Span, {3000.0, 5000.0, 50.0}, {0.0, 4000.0, 4000.0}},
        {Setting::Points, {2000.0, 2100.0, 50.0}, {2.0, 100000001.0, 3.0}},
        {Setting::Dwell, kWhole, {0.001, 3600.0, 0.05}},
        // The level command is bounded by the level control's Lmin and Lmax.
        {Setting::Level, kWhole, {-10.0, 10.0, -10.0}},
        // Any offset that leaves a point of the range in it, either way.
        {Setting::SweepOffset, kWhole, {-18000.0, 18000.0, 0.0}},
    };
    for (const auto& c : cases) {
        const auto limits = instrument::limitsOf(c.setting, kLevelled, c.sweep);
        ASSERT_TRUE(limits) << instrument::ruleOf(c.setting).name;
        EXPECT_DOUBLE_EQ(limits->min, c.expected.min) << instrument::ruleOf(c.setting).name;
        EXPECT_DOUBLE_EQ(limits->max, c.expected.max) << instrument::ruleOf(c.setting).name;
        EXPECT_DOUBLE_EQ(limits->def, c.expected.def) << instrument::ruleOf(c.setting).name;
    }
    EXPECT_FALSE(instrument::limitsOf(Setting::Level, kPlain, kWhole));
    instrument::UnitFacts unreadable = kLevelled;
    unreadable.lmaxDb.reset();
    EXPECT_FALSE(instrument::limitsOf(Setting::Level, unreadable, kWhole));
    EXPECT_FALSE(instrument::limitsOf(Setting::Frequency, instrument::UnitFacts{}, kWhole));
}

TEST(SettingRules, ValuesAreTakenOrRefusedInOperatorWords) {
    struct Case {
        Setting setting;
        const instrument::UnitFacts& unit;
        double value;
        std::optional<Refusal::Reason> reason;
        const char* words;
    };
    const Case cases[] = {
        {Setting::Frequency, kLevelled, 4500.1, std::nullopt, ""},
        {Setting::Frequency, kLevelled, 25000.0, Refusal::Reason::AboveMaximum,
         "25000 MHz is above this unit's 20000 MHz"},
        {Setting::Frequency, kLevelled, 1999.0, Refusal::Reason::BelowMinimum,
         "1999 MHz is below this unit's 2000 MHz"},
        {Setting::Frequency, kLevelled, NAN, Refusal::Reason::BelowMinimum,
         "nan MHz is below this unit's 2000 MHz"},
        // A limit missed by a rounding error of another unit's writing is the limit.
        {Setting::Stop, kLevelled, 20000.0 * (1 + 1e-14), std::nullopt, ""},
        {Setting::Level, kLevelled, 12.0, Refusal::Reason::AboveMaximum,
         "12 dBm is above this unit's level limit, 10 dBm"},
        {Setting::Level, kLevelled, -2.5, std::nullopt, ""},
        {Setting::Level, kPlain, 0.0, Refusal::Reason::NoLevelOption,
         "this unit has no level control option"},
        {Setting::Dwell, kLevelled, 0.0005, Refusal::Reason::BelowMinimum,
         "a dwell of 0.5 ms is shorter than the shortest, 1 ms"},
        {Setting::Dwell, kLevelled, 0.02, std::nullopt, ""},
        {Setting::Step, kLevelled, 0.0, Refusal::Reason::ZeroStep,
         "a step of 0 MHz never reaches the stop frequency"},
        {Setting::Points, kLevelled, 1.0, Refusal::Reason::BelowMinimum,
         "a sweep needs at least 2 points"},
        {Setting::SweepOffset, kLevelled, -18000.0, std::nullopt, ""},
        {Setting::SweepOffset, kPlain, 5600.0, Refusal::Reason::AboveMaximum,
         "an offset of 5600 MHz is wider than this unit's whole range, 5500 MHz"},
        {Setting::SweepOffset, kPlain, -5600.0, Refusal::Reason::BelowMinimum,
         "an offset of -5600 MHz is wider than this unit's whole range, -5500 MHz"},
    };
    for (const auto& c : cases) {
        const auto checked = instrument::check(c.setting, c.value, c.unit, kWhole);
        const std::string label =
            std::string(instrument::ruleOf(c.setting).name) + " " + std::to_string(c.value);
        if (!c.reason) {
            ASSERT_TRUE(checked.value) << label << ": " << checked.refusal->words;
            EXPECT_FALSE(checked.refusal) << label;
            continue;
        }
        ASSERT_TRUE(checked.refusal) << label;
        EXPECT_FALSE(checked.value) << label;
        EXPECT_EQ(checked.refusal->reason, *c.reason) << label;
        if (std::isnan(c.value)) continue;  // how "nan" is written is not the point
        EXPECT_EQ(checked.refusal->words, c.words) << label;
    }
    // Points over a sweep with no span cannot set a step.
    const auto same = instrument::check(Setting::Points, 5, kLevelled, {3000.0, 3000.0, 50.0});
    ASSERT_TRUE(same.refusal);
    EXPECT_EQ(same.refusal->reason, Refusal::Reason::SameEnds);
}

TEST(SettingRules, LinearSweepGoesFromStartToStopAndNeedsAStep) {
    struct Case {
        double start, stop, step;
        std::optional<Refusal::Reason> reason;
        double plannedStep;
    };
    const Case cases[] = {
        {2000, 3000, 100, std::nullopt, 100},
        {3000, 2000, 100, std::nullopt, -100},  // Start above Stop sweeps downward
        {3000, 2000, -100, std::nullopt, -100},
        {2000, 3000, -100, std::nullopt, 100},  // the step is a size
        {2000, 3000, 0, Refusal::Reason::ZeroStep, 0},
        {2000, 3000, NAN, Refusal::Reason::ZeroStep, 0},
        {1000, 3000, 100, Refusal::Reason::BelowMinimum, 0},
        {2000, 30000, 100, Refusal::Reason::AboveMaximum, 0},
        {2000, 3000, 20000, Refusal::Reason::AboveMaximum, 0},
        {2500, 2500, 100, std::nullopt, 100},  // one point
    };
    for (const auto& c : cases) {
        instrument::LinearSweep planned;
        const auto refusal =
            instrument::checkLinearSweep(c.start, c.stop, c.step, kLevelled, planned);
        const std::string label = std::to_string(c.start) + " to " + std::to_string(c.stop) +
                                  " by " + std::to_string(c.step);
        if (c.reason) {
            ASSERT_TRUE(refusal) << label;
            EXPECT_EQ(refusal->reason, *c.reason) << label;
            continue;
        }
        ASSERT_FALSE(refusal) << label << ": " << refusal->words;
        EXPECT_DOUBLE_EQ(planned.stepMhz, c.plannedStep) << label;
    }
}

TEST(SettingRules, ListPointsBeyondTheRangeAreNamedByPosition) {
    const std::vector<double> points = {2000.0, 1950.0, 1899.0, 20100.0, 99999.0, NAN, 5000.0};
    EXPECT_EQ(instrument::pointsOutside(points, kLevelled),
              (std::vector<std::size_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(instrument::pointsOutside(points, kLevelled, 100.0),
              (std::vector<std::size_t>{2, 4, 5}));
}

}  // namespace
