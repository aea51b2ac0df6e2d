#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QStyle>

#include "forms/commandline.h"
#include "forms/fontchoice.h"
#include "forms/layouttable.h"
#include "forms/widgetunitlist.h"

namespace forms {
namespace {

struct ParseCase {
    std::vector<std::string> arguments;
    CommandLine::Action action;
    int units;
};

TEST(CommandLineTest, AcceptsOnlyItsOptions) {
    using A = CommandLine::Action;
    const ParseCase cases[] = {
        {{}, A::Run, 0},
        {{"--simulate"}, A::Run, 2},
        {{"--simulate=1"}, A::Run, 1},
        {{"--simulate=32"}, A::Run, 32},
        {{"--simulate=0"}, A::Error, 0},
        {{"--simulate=33"}, A::Error, 0},
        {{"--simulate=2x"}, A::Error, 0},
        {{"--simulate="}, A::Error, 0},
        {{"--simulate=-1"}, A::Error, 0},
        {{"--help"}, A::Help, 0},
        {{"--version"}, A::Version, 0},
        {{"--simulate", "--help"}, A::Help, 0},
        {{"-platform"}, A::Error, 0},
        {{"unit1"}, A::Error, 0},
    };
    for (const ParseCase& c : cases) {
        const CommandLine line = CommandLine::parse(c.arguments);
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(line.action, c.action) << shown;
        if (c.action == A::Run) {
            EXPECT_EQ(line.simulatedUnits, c.units) << shown;
        }
        EXPECT_EQ(line.error.empty(), c.action != A::Error) << shown;
    }
}

TEST(CommandLineTest, LogLevelTakesALevel) {
    EXPECT_EQ(CommandLine::parse({"--log-level", "debug", "--simulate"}).logLevel,
              core::LogLevel::debug);
    EXPECT_EQ(CommandLine::parse({"--log-level=error"}).logLevel, core::LogLevel::error);
    EXPECT_EQ(CommandLine::parse({"--simulate"}).logLevel, std::nullopt);
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"--log-level"}, {"--log-level", "loud"}, {"--log-level="}}) {
        const CommandLine line = CommandLine::parse(refused);
        EXPECT_EQ(line.action, CommandLine::Action::Error) << refused.back();
        EXPECT_NE(line.error.find("--log-level"), std::string::npos) << line.error;
    }
}

TEST(CommandLineTest, TraceTakesAFileName) {
    EXPECT_EQ(CommandLine::parse({"--trace", "unit.trace", "--simulate"}).traceFile, "unit.trace");
    EXPECT_EQ(CommandLine::parse({"--trace=--help"}).traceFile, "--help");
    EXPECT_EQ(CommandLine::parse({"--simulate"}).traceFile, std::nullopt);
    const CommandLine missing = CommandLine::parse({"--simulate", "--trace"});
    EXPECT_EQ(missing.action, CommandLine::Action::Error);
    EXPECT_EQ(missing.error, "--trace needs a file name");
}

TEST(CommandLineTest, FaultScriptGoesWithSimulatedUnitsOnly) {
    EXPECT_EQ(CommandLine::parse({"--simulate", "--simulate-faults", "f.txt"}).faultFile, "f.txt");
    EXPECT_EQ(CommandLine::parse({"--simulate-faults=--help", "--simulate=3"}).faultFile, "--help");
    EXPECT_EQ(CommandLine::parse({"--simulate"}).faultFile, std::nullopt);
    const CommandLine alone = CommandLine::parse({"--simulate-faults", "f.txt"});
    EXPECT_EQ(alone.action, CommandLine::Action::Error);
    EXPECT_EQ(alone.error, "--simulate-faults gives simulated units their faults; add --simulate");
    const CommandLine missing = CommandLine::parse({"--simulate", "--simulate-faults"});
    EXPECT_EQ(missing.action, CommandLine::Action::Error);
    EXPECT_EQ(missing.error, "--simulate-faults needs a file name");
}

TEST(LayoutTest, EveryControlHasAUniqueNameAndLiesInsideItsParent) {
    std::set<std::string_view> names;
    for (const ControlEntry& entry : mainWindowLayout()) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        int width = kClientWidthTwips;
        int height = kClientHeightTwips;
        if (!entry.parent.empty()) {
            const auto& layout = mainWindowLayout();
            const auto parent = std::find_if(layout.begin(), layout.end(),
                                             [&](const auto& s) { return s.name == entry.parent; });
            ASSERT_NE(parent, layout.end()) << entry.name;
            width = parent->width;
            height = parent->height;
        }
        EXPECT_LE(entry.x + entry.width, width) << entry.name;
        EXPECT_LE(entry.y + entry.height, height) << entry.name;
    }
    for (std::string_view name : mainWindowTabOrder()) EXPECT_TRUE(names.contains(name)) << name;
}

TEST(FontChoiceTest, ChosenFontKeepsEveryCaptionInsideItsControl) {
    QMainWindow probe;
    const QStyle& style = *probe.style();
    const QFont chosen = FontChoice::choose(mainWindowLayout(), style);
    EXPECT_TRUE(FontChoice::captionsFit(chosen, mainWindowLayout(), style))
        << chosen.toString().toStdString();
    EXPECT_LE(chosen.pointSizeF(), FontChoice::kPointSize);

    QFont large = chosen;
    large.setPointSizeF(14);
    EXPECT_FALSE(FontChoice::captionsFit(large, mainWindowLayout(), style));
}

TEST(AccessNoticeTest, NamesTheNodeTheRuleAndTheReload) {
    const std::string notice = WidgetUnitList::accessNotice("/dev/hidraw3");
    for (const char* part : {"/dev/hidraw3", "/usr/lib/udev/rules.d/70-quor-synthesizer.rules",
                             "udevadm control --reload-rules", "unplug"}) {
        EXPECT_NE(notice.find(part), std::string::npos) << part;
    }
}

}  // namespace
}  // namespace forms
