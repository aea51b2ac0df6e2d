#include "unit/synthesizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/simhidplatform.h"
#include "usb/usblink.h"

namespace unit {
namespace {

// A simulated unit behind the real link: the unit model keeps its memory by its own numbers, so a
// name that pointed at the wrong location reads another location's content here.
class SynthesizerTest : public ::testing::Test {
  protected:
    void SetUp() override { platform.setDefaultLatency(std::chrono::microseconds(0)); }

    Synthesizer& unitWith(sim::UnitConfig config) {
        platform.addUnit(std::move(config));
        link.findUnits();
        platform.clearCommandLog();
        return synthesizer;
    }

    std::vector<std::string> commandsSent() const {
        std::vector<std::string> commands;
        for (const sim::LoggedCommand& c : platform.commandLog()) commands.push_back(c.command);
        return commands;
    }

    sim::SimHidPlatform platform;
    usb::UsbLink link{platform};
    Synthesizer synthesizer{link};
};

sim::UnitConfig levelUnit() {
    sim::UnitConfig config;
    config.productString = "VELD-0.5-6";
    config.serialNumber = "20417";
    config.fmin = 500;
    config.fmax = 6000.5;
    config.reference = "ExtXtal";
    config.levelOption = true;
    config.levelMax = "12.5";
    config.levelMin = "-7";
    config.rfLevel = "3.5";
    config.locations = {{12, "V2.41 2024-05"}};
    return config;
}

// Each reading asks for exactly its locations, in the order the unit is always asked, and reads
// what the simulated unit keeps there.
TEST_F(SynthesizerTest, ReadingsAskTheirLocationsAndReadTheirContent) {
    Synthesizer& unit = unitWith(levelUnit());
    struct Case {
        const char* what;
        std::function<void()> read;
        std::vector<std::string> commands;
    };
    Identity identity;
    std::optional<FrequencyRange> range;
    LevelRange levels;
    bool option = false;
    ReferenceMode reference = ReferenceMode::Unknown;
    std::optional<double> frequency, level;
    std::optional<bool> output;
    const Case cases[] = {
        {"identity", [&] { identity = unit.identity(); }, {"R0000", "R0001", "R0012"}},
        {"frequency range", [&] { range = unit.frequencyRange(); }, {"R0003", "R0004"}},
        {"level option", [&] { option = unit.hasLevelOption(); }, {"R0043"}},
        {"level range", [&] { levels = unit.levelRange(); }, {"R0044", "R0045"}},
        {"reference", [&] { reference = unit.reference(); }, {"R0017"}},
        {"frequency", [&] { frequency = unit.frequency(); }, {"R0016"}},
        {"level", [&] { level = unit.level(); }, {"R0048"}},
        {"output", [&] { output = unit.outputOn(); }, {"R0060"}},
    };
    for (const Case& c : cases) {
        platform.clearCommandLog();
        c.read();
        EXPECT_EQ(commandsSent(), c.commands) << c.what;
    }
    EXPECT_EQ(identity.model, "VELD-0.5-6");
    EXPECT_EQ(identity.serial, "20417");
    EXPECT_EQ(identity.firmware, "V2.41 2024-05");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->fmin, 500.0);
    EXPECT_EQ(range->fmax, 6000.5);
    EXPECT_TRUE(option);
    EXPECT_EQ(levels.lmax, 12.5);
    EXPECT_EQ(levels.lmin, -7.0);
    EXPECT_EQ(reference, ReferenceMode::ExtXtal);
    EXPECT_EQ(frequency, 500.0);
    EXPECT_EQ(level, 3.5);
    EXPECT_EQ(output, true);
}

// Settings reach the unit, and the readings see them: frequency, level and output state live
// where the unit model puts them.
TEST_F(SynthesizerTest, SettingsAreReadBack) {
    Synthesizer& unit = unitWith(levelUnit());
    EXPECT_TRUE(unit.setFrequency(4500.25));
    EXPECT_TRUE(unit.setLevel(-2.5));
    unit.setOutput(false);
    EXPECT_EQ(commandsSent(), (std::vector<std::string>{"F4500.25", "L-2.5", "POWEROFF"}));
    EXPECT_EQ(unit.frequency(), 4500.25);
    EXPECT_EQ(unit.level(), -2.5);
    EXPECT_EQ(unit.outputOn(), false);
}

// A value whose command the unit would cut (and so set another value) is not sent at all.
TEST_F(SynthesizerTest, CommandsTooLongForTheUnitAreNotSent) {
    Synthesizer& unit = unitWith({});
    EXPECT_FALSE(unit.setFrequency(1e20));
    EXPECT_FALSE(unit.setLevel(-1.23456789012345));
    EXPECT_TRUE(commandsSent().empty());
}

// A unit that does not answer: the readings give no meaning, and the failure is in lastReply for
// the front-end's own policy.
TEST_F(SynthesizerTest, ASilentUnitGivesNoValuesAndSaysSoInTheLastReply) {
    Synthesizer& unit = unitWith({});
    platform.setNeverAnswers(1, true);
    link.setReplyTimeLimit(std::chrono::milliseconds(20));
    EXPECT_EQ(unit.frequencyRange(), std::nullopt);
    EXPECT_EQ(unit.lastReply().result, usb::ExchangeResult::NoAnswer);
    EXPECT_EQ(unit.status(), std::nullopt);
}

TEST(ReplyReadings, FrequencyRange) {
    struct Case {
        const char* low;
        const char* high;
        std::optional<double> fmin;
    };
    const Case cases[] = {
        {"2000", "20000", 2000.0},     {" 2000 ", "2e4", 2000.0},       {"2000", "2000", 2000.0},
        {"", "20000", std::nullopt},   {"20000", "2000", std::nullopt},  // ends swapped
        {"2000", "N/A", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto range = frequencyRangeFrom(c.low, c.high);
        EXPECT_EQ(range ? std::optional<double>(range->fmin) : std::nullopt, c.fmin)
            << c.low << " " << c.high;
    }
    EXPECT_TRUE(FrequencyRange({2000, 20000}).contains(20000));
    EXPECT_FALSE(FrequencyRange({2000, 20000}).contains(20000.001));
}

TEST(ReplyReadings, LevelOptionAndOutputState) {
    EXPECT_TRUE(levelOptionFrom("Yes"));
    EXPECT_TRUE(levelOptionFrom("Yes, calibrated"));
    EXPECT_FALSE(levelOptionFrom("yes"));
    EXPECT_FALSE(levelOptionFrom("No"));
    EXPECT_FALSE(levelOptionFrom(""));

    EXPECT_EQ(outputStateFrom("ON"), true);
    EXPECT_EQ(outputStateFrom(" off "), false);
    EXPECT_EQ(outputStateFrom("On"), true);
    EXPECT_EQ(outputStateFrom("ERR"), std::nullopt);
    EXPECT_EQ(outputStateFrom(""), std::nullopt);
}

}  // namespace
}  // namespace unit
