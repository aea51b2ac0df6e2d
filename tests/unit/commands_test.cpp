/*
 * Pins down the exact text sent to a unit and how its replies are cut and read. Most tests walk a
 * table of inputs and expected results, covering both directions: numbers or field text into
 * commands, and commands or replies back into meaning. The last test fixes the wording and spacing
 * of the command reference rows. The tests share no state, so their order does not matter.
 */
#include "unit/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace unit {
namespace {

using namespace std::string_literals;

// An empty result means no command fits. 999999999999999 has 15 digits, so with the F it fills 16
// characters exactly; 1e15 needs 17 and has no fraction to drop.
TEST(Commands, FrequencyFromAValue) {
    // The sum of tenths may carry a binary rounding error in its last digits, which must not show
    // in the text. Very small values must not turn into exponent form either.
    const std::pair<double, const char*> cases[] = {
        {2000, "F2000"},
        {4500.1, "F4500.1"},
        {12345.6789, "F12345.6789"},
        {2000.0 + 0.1 + 0.1 + 0.1, "F2000.3"},
        // The unit keeps 16 characters: the fraction gives way, the whole megahertz cannot.
        {12345.1234567891, "F12345.123456789"},
        {0.000000000000000001, "F0"},
        {999999999999999.0, "F999999999999999"},
        {1e15, ""},
        {1e20, ""},
    };
    for (const auto& [mhz, expected] : cases) {
        EXPECT_EQ(frequencyCommand(mhz), expected) << mhz;
        EXPECT_LE(frequencyCommand(mhz).size(), kMaxCommandLength);
    }
}

// The letter, sign and point count towards the limit: "L-5." takes 4 characters, leaving 12
// decimals. Synthesizer::setLevel differs: it refuses a level that is too long instead of
// shortening it.
TEST(Commands, FittedLevelKeepsWithinWhatTheUnitReads) {
    EXPECT_EQ(fittedLevelCommand(-5.5), "L-5.5");
    EXPECT_EQ(fittedLevelCommand(-5.123456789012345), "L-5.123456789012");
    EXPECT_LE(fittedLevelCommand(-5.123456789012345).size(), kMaxCommandLength);
    EXPECT_EQ(fittedLevelCommand(1e20), "");
}

// What a command sets, as a unit reads it: a face that passes unit commands through tells its
// followers of the change they made.
TEST(Commands, SettingOfReadsWhatACommandSets) {
    using Kind = CommandSetting::Kind;
    // An empty `sets` means settingOf must find no setting, as for a missing number, trailing
    // characters or another command.
    struct Case {
        const char* command;
        std::optional<std::pair<Kind, double>> sets;
    };
    const Case cases[] = {
        {"F2000", std::pair{Kind::Frequency, 2000.0}},
        {"f4500.25", std::pair{Kind::Frequency, 4500.25}},
        {"  F3000  ", std::pair{Kind::Frequency, 3000.0}},
        {"L-5.5", std::pair{Kind::Level, -5.5}},
        {"POWERON", std::pair{Kind::Output, 1.0}},
        {"poweroff", std::pair{Kind::Output, 0.0}},
        // Only its first 16 characters reach the unit: the cut one is what it would set.
        {"F12345.1234567891234", std::pair{Kind::Frequency, 12345.123456789}},
        {"F", std::nullopt},
        {"FX", std::nullopt},
        {"F1e5x", std::nullopt},
        {"R0016", std::nullopt},
        {"LIST", std::nullopt},
        {"POWERONX", std::nullopt},
        {"MS7", std::nullopt},
        {"?", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const auto setting = settingOf(c.command);
        // Must be an ASSERT: together with the next line it guarantees that both optionals hold a
        // value before they are dereferenced.
        ASSERT_EQ(setting.has_value(), c.sets.has_value());
        if (!setting) continue;
        EXPECT_EQ(setting->kind, c.sets->first);
        EXPECT_DOUBLE_EQ(setting->value, c.sets->second);
    }
    for (const char* command : {"MR7", "mr 12", "SP", " sr "})
        EXPECT_TRUE(unsettlesSettings(command)) << command;
    // F2000 does change a setting, but settingOf can tell its new value. SPX shows that SP must
    // stand alone, while MR takes a number.
    for (const char* command : {"MS7", "SPX", "R0016", "F2000", "ST"})
        EXPECT_FALSE(unsettlesSettings(command)) << command;
}

// Only the outer blanks go. The text is not parsed as a number, so trailing zeros and even "N/A"
// pass through, and an empty field gives a bare F rather than an empty command.
TEST(Commands, FrequencyFromAFieldKeepsItsText) {
    EXPECT_EQ(frequencyCommandFromField("  2000.000 "), "F2000.000");
    EXPECT_EQ(frequencyCommandFromField("4500.100000"), "F4500.100000");
    EXPECT_EQ(frequencyCommandFromField(" N/A"), "FN/A");
    EXPECT_EQ(frequencyCommandFromField("   "), "F");
    EXPECT_EQ(frequencyCommandFromField(""), "F");
}

// Four digits is a minimum reached with leading zeros; 12345 keeps all five.
TEST(Commands, LocationTextHasFourDigits) {
    const std::pair<int, const char*> cases[] = {
        {0, "R0000"},   {5, "R0005"},    {17, "R0017"},     {60, "R0060"},
        {200, "R0200"}, {2047, "R2047"}, {12345, "R12345"},
    };
    for (const auto& [location, expected] : cases) {
        EXPECT_EQ(readLocationCommand(location), expected);
    }
    EXPECT_EQ(locationText(17), "0017");
}

TEST(Replies, ReadingRules) {
    // The s suffix keeps the zero bytes; a plain literal would end at the first one.
    const std::string full = "ExtXtal\0\0\0\0\0\0\0\0\0"s;
    EXPECT_EQ(firstChars(full, 7), kExtXtal);
    EXPECT_NE(firstChars("Ext\0\0\0\0\0\0"s, 7), kExtXtal);
    EXPECT_NE(firstChars("EXTXTAL\0\0"s, 7), kExtXtal);
    EXPECT_EQ(firstChars("Yes\0\0\0\0"s, 3), kYes);
    EXPECT_EQ(firstChars("Yes, fitted", 3), kYes);
    EXPECT_NE(firstChars("yes\0"s, 3), kYes);
    EXPECT_EQ(firstChars("Ye", 3), "Ye");

    EXPECT_EQ(visibleReply("35.2\0\0\0"s), "35.2");
    // The literal is split because "\035" would be read as a single octal escape.
    EXPECT_EQ(visibleReply("\0"
                           "35.2"s),
              "");
    EXPECT_EQ(visibleReply("no nul"), "no nul");

    // The cut at the zero byte comes before the trim; the other way round, the blank after
    // "Locked" would stay.
    EXPECT_EQ(trimmedReply("  Locked \0 x"s), "Locked");
    EXPECT_EQ(trimmedReply("   \0"s), "");
}

// A short reply gives whatever is left from the seventh character on, so "0000001" gives "1". Zero
// bytes are returned, not treated as an end.
TEST(Replies, StatusBitsAreCharactersSevenAndEight) {
    const std::pair<std::string, std::string> cases[] = {
        {"00000010", "10"},       {"01000011\0\0\0"s, "11"},
        {"00000001", "01"},       {"0000001", "1"},
        {"000000", ""},           {"", ""},
        {"000000\0\0"s, "\0\0"s},
    };
    for (const auto& [reply, expected] : cases) EXPECT_EQ(statusBits(reply), expected) << reply;
}

TEST(CommandReference, RowsAsTheCommandsWindowShowsThem) {
    EXPECT_EQ(kCommandReference[0], "QUOR/VELD Synthesizer Commands List:");
    EXPECT_EQ(kCommandReference[1], "");
    EXPECT_EQ(kCommandReference[4], "");
    EXPECT_EQ(kCommandReference[3], "      Maximum send / receive buffer = 16 characters.");
    EXPECT_EQ(kCommandReference[5], "Command" + std::string(34, ' ') + "Description");
    EXPECT_EQ(kCommandReference[7], "       1 = Locked / Pass, 0 = Unlocked / Fail");
    EXPECT_EQ(kCommandReference[8], " F - Set output Frequency in MHz; Example: F12345.678900");
    EXPECT_EQ(kCommandReference[27],
              " V9 - Read internal -5.0V power supply voltage, (example: V9, then read data)");
    // Rows 7 and 9 to 28 open with exactly one space and a command letter.
    for (std::size_t row = 6; row < 28; ++row) {
        // Index 7 is row 8, the legend line, which is indented deeper.
        if (row == 7) continue;
        const std::string_view text = kCommandReference[row];
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text[0], ' ') << row + 1;
        EXPECT_NE(text[1], ' ') << row + 1;
    }
    EXPECT_TRUE(kCommandReference[14].starts_with(" R -  Read one internal NOVO Location"));
    EXPECT_TRUE(kCommandReference[18].starts_with(" T -  Read internal temp."));

    // Lengths include the padding that aligns the columns: row 6 is 7 + 34 + 11 = 52.
    const std::size_t lengths[28] = {36,  0,  85,  52, 0,  52, 147, 45, 56, 87, 91, 94, 93, 94,
                                     135, 96, 131, 82, 94, 93, 97,  77, 77, 77, 78, 78, 78, 77};
    for (std::size_t row = 0; row < 28; ++row) {
        EXPECT_EQ(kCommandReference[row].size(), lengths[row]) << "row " << row + 1;
    }
    // Counting blanks catches one swapped for another character, which leaves the length
    // unchanged.
    const auto spaces = [](std::string_view s) { return std::count(s.begin(), s.end(), ' '); };
    EXPECT_EQ(spaces(kCommandReference[6]), 31);
    EXPECT_EQ(spaces(kCommandReference[16]), 21);
}

}  // namespace
}  // namespace unit
