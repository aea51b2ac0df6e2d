/*
 * Tests the two lists about the unit's numbered locations: the fixed map that describes them, and
 * the dump that reads locations 0 to 60 and adds a row for each. A simulated platform plays the
 * unit and logs the commands it gets, the link and the exchange carry them, and RecordingRows and
 * the fake pump stand in for the window and its message handling. Together they let the tests
 * check the order of rows, commands and window updates as well as the text.
 */
#include "unit/novo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "heldreply.h"
#include "sim/simhidplatform.h"
#include "support/fakepump.h"
#include "unit/windowexchange.h"
#include "usb/usblink.h"

namespace unit {
namespace {

using namespace std::string_literals;

const std::string kGap(20, ' ');

// Builds the expected address text apart from the code under test, so a mistake there cannot hide
// in both.
std::string fourDigits(int location) {
    char text[8];
    std::snprintf(text, sizeof text, "%04d", location);
    return text;
}

// Rows as a vector; records when the window would be shown and when messages were handled, in
// terms of how many rows and commands existed at that moment.
class RecordingRows : public RowList {
  public:
    void clearRows() override { rows.clear(); }
    void addRow(std::string_view row) override { rows.emplace_back(row); }
    // Stores the row count at each call, so a test can tell both how often the window was shown
    // and how full it was.
    void showRows() override { shownAt.push_back(rows.size()); }

    std::vector<std::string> rows;
    std::vector<std::size_t> shownAt;
};

// Wires a simulated unit to the exchange under test, with no reply delay. A test starts with no
// unit; connect() adds one.
class NovoDumpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform.setDefaultLatency(std::chrono::microseconds(0));
        exchange.setUsbChosen(true);
        // How many commands had gone out when the window's messages were handled.
        pump.onPendingEvents = [this] { commandsBefore.push_back(platform.commandLog().size()); };
    }
    void connect(std::map<int, std::string> locations) {
        sim::UnitConfig config;
        config.locations = std::move(locations);
        platform.addUnit(config);
        // The link learns of the new unit only by searching for it. Clearing the log afterwards
        // leaves just the commands the test itself causes.
        link.findUnits();
        platform.clearCommandLog();
    }

    // Declaration order matters: the link is built on the platform and the exchange on the link,
    // so each must exist before the next.
    sim::SimHidPlatform platform;
    usb::UsbLink link{platform};
    WindowExchange exchange{link};
    RecordingRows rows;
    testsupport::FakePump pump;
    std::vector<std::size_t> commandsBefore;
};

TEST(NovoMap, RowsWhereEverySpaceCounts) {
    const struct {
        std::size_t row;  // 1-based, as the Help list numbers them
        std::string text;
    } cases[] = {
        {1, "QUOR/VELD NOVO Location List:"},
        {3, ""},
        {4, "Address" + std::string(21, ' ') + "Description" + std::string(21, ' ') + "Example()"},
        {6, "1 - Serial Number "},
        {24, "19 - Coarse DAC Fmin cal # (Hex)"},
        {29, "24 - Current Microwave Divider (DV) setting, 1, 2 ,4 ,8 (Dec)"},
        {57, "52 - "},
        {62, "57 - "},
        {63, "58 - HOBB Sales (Job) number 18-0024"},
        {65,
         "60 - Power State Status (Will read ON or OFF). On power-up will default to ON! Status "
         "of the POWERON and POWEROFF commands."},
        {66, "200-299 - Saved frequency locations used buy the MR and MS commands, 0 = 200..."},
        {67, "1000-2047 = Calibration Data"},
    };
    // Fatal on a mismatch, because the checks below index the map up to row 67.
    ASSERT_EQ(kNovoMap.size(), 67u);
    for (const auto& c : cases) EXPECT_EQ(kNovoMap[c.row - 1], c.text) << "row " << c.row;
    // Locations 5 to 65 of the list name the locations 0 to 60 in order.
    for (int location = 0; location <= 60; ++location)
        EXPECT_TRUE(kNovoMap[4 + location].starts_with(std::to_string(location) + " - "))
            << kNovoMap[4 + location];
}

// The old row must be gone, and the window is shown once, when all 67 rows are in place.
TEST(NovoMap, EmptiesTheRowsFirst) {
    RecordingRows rows;
    rows.rows = {"left over"};
    fillNovoMap(rows);
    ASSERT_EQ(rows.rows.size(), 67u);
    EXPECT_EQ(rows.rows.front(), kNovoMap.front());
    EXPECT_EQ(rows.shownAt, std::vector<std::size_t>{67});
}

// The reply is cut at its first NUL and then trimmed, so one that starts with a NUL leaves only
// the address and the gap. The gap itself is never trimmed.
TEST(NovoDumpRow, ReplyTrimmedAfterTwentySpaces) {
    const struct {
        int location;
        std::string Data;
        std::string row;
    } cases[] = {
        {7, "  12.5  \0\0\0\0"s, "0007" + kGap + "12.5"},
        {0, "\0QUOR-2-20\0"s, "0000" + kGap},
        {5, "    \0\0"s, "0005" + kGap},
        {12, " 1.04 2010-06 \0junk"s, "0012" + kGap + "1.04 2010-06"},
        {60, "ON"s, "0060" + kGap + "ON"},
        {13, "\tGood\t"s, "0013" + kGap + "\tGood\t"},  // only spaces are trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(dumpRow(c.location, c.Data), c.row) << c.location;
}

TEST_F(NovoDumpTest, ReadsLocationsZeroToSixtyBelowExistingRows) {
    connect({{0, "QUOR-2-20"}, {7, "  12.5  "}, {13, ""}, {60, "ON"}});
    rows.rows = {"earlier"};
    dumpNovo(rows, exchange, pump);

    // One earlier row, four header rows and 61 locations. Location n is therefore at index 5 + n.
    ASSERT_EQ(rows.rows.size(), 1u + 65u);
    EXPECT_EQ(rows.rows[0], "earlier");
    for (std::size_t i = 0; i < kNovoDumpHeader.size(); ++i)
        EXPECT_EQ(rows.rows[1 + i], kNovoDumpHeader[i]);
    EXPECT_EQ(rows.rows[4], "NOVO Address    Data");
    EXPECT_EQ(rows.rows[5], "0000" + kGap + "QUOR-2-20");
    EXPECT_EQ(rows.rows[5 + 7], "0007" + kGap + "12.5");
    EXPECT_EQ(rows.rows[5 + 13], "0013" + kGap);
    EXPECT_EQ(rows.rows.back(), "0060" + kGap + "ON");

    std::vector<sim::LoggedCommand> expected;
    for (int location = 0; location <= 60; ++location)
        expected.push_back({1, "R" + fourDigits(location)});
    EXPECT_EQ(platform.commandLog(), expected);
    // Messages once, before the first read; the window comes up with the first location row.
    EXPECT_EQ(commandsBefore, std::vector<std::size_t>{0});
    // The reads follow each other with no wait between them, and the rows are shown again after
    // each location: 61 times, first with 1 + 4 + 1 = 6 rows.
    EXPECT_EQ(pump.waits, 0);
    ASSERT_EQ(rows.shownAt.size(), 61u);
    EXPECT_EQ(rows.shownAt.front(), 1u + 5u);
}

// With no unit the dump still goes through all its reads. No command reaches the platform, yet the
// exchange notes each as its last command and keeps its old reply, which every row then shows
// trimmed.
TEST_F(NovoDumpTest, WithoutUnitEveryRowShowsTheHeldReply) {
    holdReplyWithoutUnit(platform, link, exchange, "  Held 1  ");
    ASSERT_FALSE(link.unitsFound());
    dumpNovo(rows, exchange, pump);

    ASSERT_EQ(rows.rows.size(), 65u);
    for (int location = 0; location <= 60; ++location)
        EXPECT_EQ(rows.rows[4 + location], fourDigits(location) + kGap + "Held 1");
    EXPECT_TRUE(platform.commandLog().empty());
    EXPECT_EQ(exchange.lastCommand(), "R0060");
}

}  // namespace
}  // namespace unit
