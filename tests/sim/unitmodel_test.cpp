#include "sim/unitmodel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each step: a command, the reply, and optionally a location read back after it.
struct Step {
    Step(std::string c, std::string r, int n = -1, std::string text = {})
        : command(std::move(c)), reply(std::move(r)), location(n), content(std::move(text)) {}
    std::string command;
    std::string reply;
    int location;
    std::string content;
};

void run(sim::UnitModel& unit, const std::vector<Step>& steps, const char* name) {
    for (const auto& s : steps) {
        EXPECT_EQ(unit.handle(s.command), s.reply) << name << ": " << s.command;
        if (s.location >= 0) {
            EXPECT_EQ(unit.location(s.location), s.content) << name << ": " << s.command;
        }
    }
}

TEST(UnitModel, CommandSet) {
    sim::UnitConfig config;
    config.productString = "VELD-0.5-6";
    config.serialNumber = "10237";
    config.fmin = 500;
    config.reference = "ExtXtal";
    config.levelOption = true;
    config.status = "01000001";
    config.temperature = "36.1";
    config.locations = {{13, "Fault 7"}, {1999, "CAL"}};
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"reads",
         {{"R0000", "VELD-0.5-6"},
          {"R1", "10237"},
          {"r0003", "500"},
          {"R0017", "ExtXtal"},
          {"R0043", "Yes"},
          {"R0013", "Fault 7"},
          {"R1999", "CAL"},
          {"R0016", "500"},
          {"R2048", "ERR"},
          {"R", "ERR"},
          {"R-1", "ERR"},
          {"R12a", "ERR"}}},
        {"status, temperature, self test", {{"?", "01000001"}, {"t", "36.1"}, {"St", "Pass"}}},
        {"frequency",
         {{"F4500.1", "OK", 16, "4500.1"},
          {"F12345.678900", "OK", 16, "12345.6789"},
          {"Fabc", "ERR", 16, "12345.6789"},
          {"F", "ERR"}}},
        {"memories",
         {{"F6000", "OK"},
          {"MS0", "OK", 200, "6000"},
          {"F700", "OK"},
          {"ms99", "OK", 299, "700"},
          {"MR0", "OK", 16, "6000"},
          {"MR100", "ERR"},
          {"MR5", "ERR", 16, "6000"}}},
        {"power", {{"POWEROFF", "OK", 60, "OFF"}, {"poweron", "OK", 60, "ON"}}},
        {"level", {{"L-5.2", "OK", 48, "-5.2"}, {"Lx", "ERR", 48, "-5.2"}}},
        {"voltages",
         {{"V1", "6.75"}, {"V2", "5.00"}, {"V9", "-5.00"}, {"V0", "ERR"}, {"V10", "ERR"}}},
        {"unknown", {{"XYZ", "ERR"}, {"", "ERR"}}},
        {"a frequency beyond the range is refused and the frequency kept",
         {{"F700", "OK", 16, "700"},
          {"F499.9", "ERR", 16, "700"},
          {"F20000", "OK", 16, "20000"},
          {"F20000.1", "ERR", 16, "20000"},
          {"F99999", "ERR", 16, "20000"},
          {"F500", "OK", 16, "500"}}},
        {"only 16 characters count", {{"F12345.6789012345678", "OK", 16, "12345.678901234"}}},
    };
    for (const auto& c : cases) {
        sim::UnitModel unit(config);
        run(unit, c.steps, c.name);
    }
}

TEST(UnitModel, PresetRestoresFactoryImageAndSoftResetIsSignalled) {
    sim::UnitModel unit;
    unit.handle("F3000");
    unit.handle("POWEROFF");
    unit.setLocation(5, "an overlong text of many chars");
    EXPECT_EQ(unit.location(5), "an overlong text");
    EXPECT_EQ(unit.handle("SP"), "OK");
    EXPECT_EQ(unit.location(16), "2000");
    EXPECT_EQ(unit.frequency(), 2000.0);
    EXPECT_EQ(unit.location(5), "100");
    EXPECT_TRUE(unit.poweredOn());

    EXPECT_FALSE(unit.takeSoftReset());
    unit.handle("POWEROFF");
    EXPECT_EQ(unit.handle("sr"), "");
    EXPECT_TRUE(unit.takeSoftReset());
    EXPECT_FALSE(unit.takeSoftReset()) << "taken once";
    EXPECT_TRUE(unit.poweredOn());
}

TEST(UnitModel, LevelNeedsTheOption) {
    sim::UnitModel unit;  // level option No
    EXPECT_EQ(unit.handle("L9.6"), "ERR");
    EXPECT_EQ(unit.location(43), "No");
    const std::vector<std::string> log = {"L9.6"};
    EXPECT_EQ(unit.commandLog(), log);
}

TEST(PlainNumber, Forms) {
    const std::pair<double, const char*> cases[] = {
        {2000, "2000"},
        {4500.1, "4500.1"},
        {12345.6789, "12345.6789"},
        {2000 + 0.1 + 0.1 + 0.1, "2000.3"},
        {-10, "-10"},
        {0.0000001, "0"},
        {1e20, "100000000000000000000"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(sim::plainNumber(value), text) << value;
}

}  // namespace
