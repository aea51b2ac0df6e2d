// Which lines a program logs, from its --log-level and the QUOR_LOG variable, and what a line
// looks like once made safe.
#include "core/logfilter.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/loglinetext.h"

namespace {

using core::LogArea;
using core::LogFilter;
using core::LogLevel;

struct FilterCase {
    const char* name;
    std::optional<LogLevel> option;
    const char* variable;  // nullptr: not set
    // The level each of these areas ends with.
    std::vector<std::pair<LogArea, LogLevel>> levels;
    std::size_t problems = 0;
};

// Named, not dumped as bytes: the test's name stays the same from one build to the next.
void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.name;
}

class LogFilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LogFilterTable, EndsWithTheLevelsEachAreaIsGiven) {
    const FilterCase& c = GetParam();
    std::vector<std::string> problems;
    const LogFilter filter = LogFilter::of(c.option, c.variable, &problems);
    for (const auto& [area, level] : c.levels) {
        EXPECT_EQ(filter.levelOf(area), level) << core::logAreaName(area);
    }
    EXPECT_EQ(problems.size(), c.problems);
    for (const auto& problem : problems) EXPECT_EQ(problem.rfind("QUOR_LOG: ", 0), 0u) << problem;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFilterTable,
    ::testing::Values(
        FilterCase{"nothing_given_is_info",
                   std::nullopt,
                   nullptr,
                   {{LogArea::usb, LogLevel::info}, {LogArea::web, LogLevel::info}}},
        FilterCase{"option_sets_every_area",
                   LogLevel::debug,
                   nullptr,
                   {{LogArea::usb, LogLevel::debug}, {LogArea::lpt, LogLevel::debug}}},
        FilterCase{"variable_sets_the_areas_it_names",
                   std::nullopt,
                   "usb=debug,web=warning",
                   {{LogArea::usb, LogLevel::debug},
                    {LogArea::web, LogLevel::warning},
                    {LogArea::scpi, LogLevel::info}}},
        FilterCase{"a_named_area_keeps_its_level_whatever_the_option",
                   LogLevel::error,
                   "usb=debug",
                   {{LogArea::usb, LogLevel::debug}, {LogArea::sweep, LogLevel::error}}},
        FilterCase{"a_bare_level_is_the_default_without_the_option",
                   std::nullopt,
                   "warning;lan=debug",
                   {{LogArea::lan, LogLevel::debug}, {LogArea::web, LogLevel::warning}}},
        FilterCase{"the_option_wins_over_a_bare_level",
                   LogLevel::debug,
                   "error",
                   {{LogArea::sim, LogLevel::debug}}},
        FilterCase{"names_in_any_case_and_blanks_between",
                   std::nullopt,
                   " USB=Debug  sweep=ERROR ",
                   {{LogArea::usb, LogLevel::debug}, {LogArea::sweep, LogLevel::error}}},
        FilterCase{"the_last_of_one_area_wins",
                   std::nullopt,
                   "web=debug,web=error",
                   {{LogArea::web, LogLevel::error}}},
        FilterCase{"unreadable_entries_are_told_and_left_out",
                   std::nullopt,
                   "bogus=debug,usb=loud,usb,=,\x1b[2J,sim=debug",
                   {{LogArea::usb, LogLevel::info}, {LogArea::sim, LogLevel::debug}},
                   5},
        FilterCase{"an_empty_variable_changes_nothing",
                   LogLevel::warning,
                   ",,",
                   {{LogArea::lpt, LogLevel::warning}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogFilter, PassesALineUpToItsAreasLevel) {
    LogFilter filter(LogLevel::warning);
    filter.applyVariable("usb=debug", true);
    EXPECT_TRUE(filter.passes(LogArea::web, LogLevel::error));
    EXPECT_TRUE(filter.passes(LogArea::web, LogLevel::warning));
    EXPECT_FALSE(filter.passes(LogArea::web, LogLevel::info));
    EXPECT_TRUE(filter.passes(LogArea::usb, LogLevel::debug));
}

TEST(LogFilter, ProblemsEscapeWhatTheVariableHeld) {
    std::vector<std::string> problems;
    LogFilter::of(std::nullopt, "\x1b[31mowned\x07=debug", &problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].find('\x1b'), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("\\x1B[31mowned\\x07"), std::string::npos) << problems[0];
}

TEST(LogLineText, OneLineWhateverTheTextHolds) {
    EXPECT_EQ(core::logLineText(LogArea::lan, LogLevel::info, "plain"), "[lan] plain");
    EXPECT_EQ(core::logLineText(LogArea::web, LogLevel::warning, "a\nunit 1 is gone\r\x1b[31m"),
              "[web] warning: a\\x0Aunit 1 is gone\\x0D\\x1B[31m");
    // Text made printable before stays as it was.
    const std::string printable = core::printableText("x\\y\n\xff");
    EXPECT_EQ(core::logSafeText(printable), printable);
    EXPECT_EQ(core::logSafeText("\x7f\xc2\x9b"), "\\x7F\\xC2\\x9B");
}

}  // namespace
