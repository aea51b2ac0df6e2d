/*
 * Drives UnitInfo's refresh and self test against a simulated HID platform and reads the outcome
 * from fake fields. A command goes from UnitInfo through WindowExchange and UsbLink to the
 * simulated unit, whose stored locations and status string supply the replies that end up as field
 * texts, colours and visibility. The fixture clears the platform's command log after discovery, so
 * the tests can compare the commands of a refresh exactly. The tests also cover what happens
 * without a unit, with a unit that stays silent, and when clearing a check box sets off a second
 * refresh.
 */
#include "forms/unitinfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fakefields.h"
#include "heldreply.h"
#include "sim/simhidplatform.h"
#include "support/refreshcommands.h"
#include "unit/windowexchange.h"
#include "usb/usblink.h"

namespace forms {
namespace {

using namespace unit;

using namespace std::string_literals;

using testsupport::kRefreshCommands;

// The tests call connect() or discover() before refresh(), because the link has no unit table
// until findUnits() has run.
class RefreshTest : public ::testing::Test {
  protected:
    // Zero latency keeps the many simulated exchanges of these tests from adding up to real
    // waiting time.
    void SetUp() override { platform.setDefaultLatency(std::chrono::microseconds(0)); }

    // Adds a unit whose NOVO locations and status are as given, then runs one discovery.
    void connect(std::map<int, std::string> locations, std::string status = "01000011") {
        sim::UnitConfig config;
        config.locations = std::move(locations);
        config.status = std::move(status);
        platform.addUnit(config);
        discover();
    }
    // Ends with an empty command log, so a test's expected list starts at the first command of the
    // operation under test.
    void discover() {
        exchange.setUsbChosen(true);
        link.findUnits();
        platform.clearCommandLog();
    }
    std::vector<std::string> commandsSent() const {
        std::vector<std::string> sent;
        for (const auto& entry : platform.commandLog()) sent.push_back(entry.command);
        return sent;
    }
    // The expected log when a refresh runs twice in a row, the second starting after the last
    // command of the first.
    std::vector<std::string> twice(const std::vector<std::string>& s) const {
        std::vector<std::string> both = s;
        both.insert(both.end(), s.begin(), s.end());
        return both;
    }

    // The order of these members matters: link refers to platform, exchange to link, and info to
    // both fields and exchange, so each is built after what it uses and destroyed before it.
    sim::SimHidPlatform platform;
    usb::UsbLink link{platform};
    WindowExchange exchange{link};
    forms::test::FakeFields fields;
    UnitInfo info{fields, exchange};
};

// One simulated unit and what the window should show for it. Controls left out of expected are not
// compared, so a row lists just the texts it is about.
struct UnitCase {
    const char* name;
    std::map<int, std::string> locations;
    const char* status;
    std::map<Control, std::string> expected;
    bool extShown;
    bool levelShown;
    Rgb pllColor;
};

// The rows pin the number formats and matching rules. Lmax and the current level gain a plus sign
// when positive, so "5" gives "+5.0", while "-0.04" rounds to "0.0" without any sign. Pmin drops a
// leading zero (".5") but Lmin keeps it ("0.15" gives "0.2"). The last two status characters pick
// the lock text: 11 is locked, 01 and 10 name the unlocked part. "ExtXtal" is matched with its
// exact case, and "Yes, fitted" still counts as "Yes".
TEST_F(RefreshTest, FieldsFollowTheUnitsAnswers) {
    const UnitCase cases[] = {
        {"external crystal, level option",
         {{3, "2000"},
          {4, "20000"},
          {5, "100"},
          {6, "-10"},
          {7, "15"},
          {16, "4500.1"},
          {17, "ExtXtal"},
          {29, "10.0"},
          {43, "Yes"},
          {44, "10"},
          {45, "-10"},
          {48, "0"}},
         "01000011",
         {{Control::txtFmin, "2000.000"},
          {Control::txtFmax, "20000.000"},
          {Control::txtRefFreq, "100.0"},
          {Control::txtPmin, "-10.0"},
          {Control::txtPmax, "15.0"},
          {Control::txtCurrentFreq, "4500.100000"},
          {Control::txtExtRefFreq, "10.0 MHz"},
          {Control::txtLmax, "+10.0"},
          {Control::txtLmin, "-10.0"},
          {Control::txtCurrentRFlevel, "0.0"},
          {Control::txtPLLstatus, "Locked"}},
         true,
         true,
         kGreen},
        {"internal reference, no level option: hidden fields still written",
         {{17, "Int"}, {29, ""}, {43, "No"}, {44, "5"}, {45, "0.15"}, {48, "2.5"}, {6, "0.5"}},
         "00000001",
         {{Control::txtExtRefFreq, " MHz"},
          {Control::txtLmax, "+5.0"},
          {Control::txtLmin, "0.2"},
          {Control::txtCurrentRFlevel, "+2.5"},
          {Control::txtPmin, ".5"},
          {Control::txtPLLstatus, "YIG Unlocked"}},
         false,
         false,
         kDarkRed},
        {"external reference without crystal, lower-case yes",
         {{17, "Ext"}, {43, "yes"}, {44, "-0.04"}, {48, "N/A"}},
         "00000010",
         {{Control::txtLmax, "0.0"},
          {Control::txtCurrentRFlevel, "N/A"},
          {Control::txtPLLstatus, "100MHz Unlocked"}},
         false,
         false,
         kDarkRed},
        {"upper-case EXTXTAL, Yes with more text",
         {{17, "EXTXTAL"}, {43, "Yes, fitted"}},
         "00000011",
         {{Control::txtPLLstatus, "Locked"}},
         false,
         true,
         kGreen},
    };
    // Platform, link, exchange and fields are built anew per row, so a text or visibility left by
    // one row cannot satisfy the next.
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimHidPlatform fresh;
        fresh.setDefaultLatency(std::chrono::microseconds(0));
        sim::UnitConfig config;
        config.locations = c.locations;
        config.status = c.status;
        fresh.addUnit(config);
        usb::UsbLink freshLink(fresh);
        freshLink.findUnits();
        WindowExchange freshExchange(freshLink);
        freshExchange.setUsbChosen(true);
        forms::test::FakeFields f;
        UnitInfo(f, freshExchange).refresh();

        for (const auto& [control, text] : c.expected) {
            EXPECT_EQ(f.text(control), text) << "control " << static_cast<int>(control);
        }
        EXPECT_EQ(f.isVisible(Control::txtExtRefFreq), c.extShown);
        EXPECT_EQ(f.isVisible(Control::lblExtRefFreq), c.extShown);
        // Visibility is checked apart from the texts because the two are independent: the second
        // row expects "+5.0" in a level field that is hidden.
        for (Control level : {Control::txtCurrentRFlevel, Control::txtLmin, Control::txtLmax,
                              Control::lblRFlevel, Control::lblLmin}) {
            EXPECT_EQ(f.isVisible(level), c.levelShown);
        }
        EXPECT_EQ(f.textColor(Control::txtPLLstatus), c.pllColor);
    }
}

// With both options present the visibility calls are compared as a sequence, so reordering them in
// the refresh fails this test even if the final state is the same. "T" must remain the last
// command.
TEST_F(RefreshTest, SendsTheNineteenCommandsAndShowsOrderedVisibility) {
    connect({{17, "ExtXtal"}, {43, "Yes"}});
    info.refresh();
    EXPECT_EQ(commandsSent(), kRefreshCommands);
    EXPECT_EQ(fields.text(Control::txtPLLstatus), "Locked");
    EXPECT_EQ(exchange.lastCommand(), "T");
    const std::vector<std::pair<Control, bool>> order = {
        {Control::txtExtRefFreq, true},     {Control::lblExtRefFreq, true},
        {Control::txtCurrentRFlevel, true}, {Control::txtLmin, true},
        {Control::txtLmax, true},           {Control::lblRFlevel, true},
        {Control::lblLminUnit, true},       {Control::lblLmaxUnit, true},
        {Control::lblLmax, true},           {Control::lblLmin, true},
    };
    EXPECT_EQ(fields.visibilityLog, order);
    EXPECT_TRUE(fields.statuses.empty());
}

// Status "00000000" matches no lock text, so the old text stays and the colour is worked out from
// it: green for "Locked", dark red for the others, including an empty text.
TEST_F(RefreshTest, UnmatchedStatusKeepsThePreviousTextAndItsColour) {
    const std::pair<std::string, Rgb> previous[] = {
        {"Locked", kGreen}, {"YIG Unlocked", kDarkRed}, {"", kDarkRed}};
    connect({}, "00000000");
    for (const auto& [text, color] : previous) {
        fields.texts[Control::txtPLLstatus] = text;
        // A colour the refresh does not use, so the check below passes only if the refresh has set
        // the colour again.
        fields.colors[Control::txtPLLstatus] = Rgb{1, 2, 3};
        info.refresh();
        EXPECT_EQ(fields.text(Control::txtPLLstatus), text);
        EXPECT_EQ(fields.textColor(Control::txtPLLstatus), color) << text;
    }
}

// An empty model answer counts as no unit: the count goes from "1" to "0", yet the refresh carries
// on and still fills in the serial number.
TEST_F(RefreshTest, NulFirstModelSetsNoUnitsConnected) {
    connect({{0, ""}, {1, "12345"}});
    fields.texts[Control::txtUnitsConnected] = "1";
    info.refresh();
    EXPECT_EQ(fields.text(Control::txtModel), "");
    EXPECT_EQ(fields.text(Control::txtUnitsConnected), "0");
    EXPECT_EQ(fields.text(Control::txtSN), "12345");
}

TEST_F(RefreshTest, ModelAnswerLeavesUnitsConnectedAsTheSearchSetIt) {
    connect({{0, "QUOR-2-20"}});
    fields.texts[Control::txtUnitsConnected] = "1";
    info.refresh();
    EXPECT_EQ(fields.text(Control::txtModel), "QUOR-2-20");
    EXPECT_EQ(fields.text(Control::txtUnitsConnected), "1");
}

// Frequencies and the step get six decimals and the dwell time one. Blanks around a number are
// dropped and so is a leading zero, which turns " 0.5 " into ".500000"; text that is no number is
// left alone.
TEST_F(RefreshTest, RewritesTheSweepFieldsThatReadAsNumbers) {
    connect({});
    fields.texts = {{Control::txtStartFreq, "2000"},
                    {Control::txtStopFreq, "N/A"},
                    {Control::txtStepSize, " 0.5 "},
                    {Control::txtDwellTime, "50"}};
    info.refresh();
    EXPECT_EQ(fields.text(Control::txtStartFreq), "2000.000000");
    EXPECT_EQ(fields.text(Control::txtStopFreq), "N/A");
    EXPECT_EQ(fields.text(Control::txtStepSize), ".500000");
    EXPECT_EQ(fields.text(Control::txtDwellTime), "50.0");
}

// No unit was added, so this discovery finds none and the refresh works on whatever reply the
// exchange holds, which is empty at first.
TEST_F(RefreshTest, WithoutAUnitTheFieldsShowTheHeldReply) {
    discover();
    ASSERT_FALSE(link.unitsFound());
    info.refresh();
    for (Control c : {Control::txtModel, Control::txtSN, Control::txtFmin, Control::txtLmax,
                      Control::txtTemp, Control::txtPLLstatus}) {
        EXPECT_EQ(fields.text(c), "") << static_cast<int>(c);
    }
    EXPECT_EQ(fields.text(Control::txtExtRefFreq), " MHz");
    EXPECT_EQ(fields.text(Control::txtUnitsConnected), "0");
    EXPECT_EQ(fields.textColor(Control::txtPLLstatus), kDarkRed);
    EXPECT_FALSE(fields.isVisible(Control::txtExtRefFreq));
    EXPECT_FALSE(fields.isVisible(Control::lblLmax));
    EXPECT_TRUE(fields.statuses.empty());

    // A held reply is cut by the reference and level steps and read again by the later ones.
    holdReplyWithoutUnit(platform, link, exchange, "12345678901");
    fields.texts[Control::txtPLLstatus] = "Locked";
    info.refresh();
    // Model and Fmin are read before any cut and show all eleven characters. The reference step
    // then leaves seven ("1234567") and the level step three ("123"), which is why Lmax shows
    // "+123.0" and the temperature "123". That remainder matches no lock status, so "Locked"
    // stays.
    EXPECT_EQ(fields.text(Control::txtModel), "12345678901");
    EXPECT_EQ(fields.text(Control::txtFmin), "12345678901.000");
    EXPECT_EQ(fields.text(Control::txtExtRefFreq), "1234567 MHz");
    EXPECT_EQ(fields.text(Control::txtLmax), "+123.0");
    EXPECT_EQ(fields.text(Control::txtTemp), "123");
    EXPECT_EQ(fields.text(Control::txtPLLstatus), "Locked");
    EXPECT_TRUE(platform.commandLog().empty());
}

// The refresh clears both boxes itself. Checking one runs its handler, the clearing runs it again,
// and the second refresh finds the box already clear, so it ends after two runs. The log must hold
// two whole refreshes, not one nested in the middle of the other.
TEST_F(RefreshTest, ClearingTheCheckBoxesRunsTheirHandlingOnceMore) {
    connect({});
    int discoveries = 0;
    // What the window connects to the two boxes: both act on every change.
    fields.onToggled(Control::chkUpdateInfo, [&](bool) { info.refresh(); });
    fields.onToggled(Control::chkRefreshUnits, [&](bool) {
        link.findUnits();
        ++discoveries;
        info.refresh();
    });

    fields.setChecked(Control::chkUpdateInfo, true);
    EXPECT_EQ(commandsSent(), twice(kRefreshCommands));
    EXPECT_FALSE(fields.isChecked(Control::chkUpdateInfo));

    platform.clearCommandLog();
    fields.setChecked(Control::chkRefreshUnits, true);
    EXPECT_EQ(discoveries, 2);
    EXPECT_EQ(commandsSent(), twice(kRefreshCommands));
    EXPECT_FALSE(fields.isChecked(Control::chkRefreshUnits));
}

// "ST" must come first and its reply must survive the full refresh that follows it.
TEST_F(RefreshTest, SelfTestShowsItsReplyThenRefreshes) {
    connect({});
    platform.unit(1).setSelfTest("Pass");
    info.selfTest();
    std::vector<std::string> expected = {"ST"};
    expected.insert(expected.end(), kRefreshCommands.begin(), kRefreshCommands.end());
    EXPECT_EQ(commandsSent(), expected);
    EXPECT_EQ(fields.text(Control::txtSelfTest), "Pass");
}

// The default unit is added first, so the one connect() adds is number 2, the one chosen and
// silenced here.
TEST_F(RefreshTest, SilentUnitIsReportedOnceAndClearedWhenItAnswersAgain) {
    platform.addUnit();
    connect({{0, "VELD-6-18"}});
    link.chooseUnit(2);
    link.setReplyTimeLimit(std::chrono::milliseconds(1));
    platform.setNeverAnswers(2, true);
    fields.onToggled(Control::chkUpdateInfo, [&](bool) { info.refresh(); });

    fields.setChecked(Control::chkUpdateInfo, true);
    // The nested run from clearing the box makes this two refreshes of a silent unit, yet they
    // leave a single status message.
    ASSERT_EQ(fields.statuses.size(), 1u);
    EXPECT_EQ(fields.statuses[0],
              "Unit 2 did not answer within 1 ms. Check its USB cable and power, then click "
              "Refresh.");
    EXPECT_EQ(fields.text(Control::txtModel), "");
    EXPECT_EQ(fields.text(Control::txtExtRefFreq), " MHz");

    platform.setNeverAnswers(2, false);
    // The link writes nothing while the reply to its last command may still come, one limit after
    // that write; coarse timers (Windows) may end the refresh's own short wait a little early.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    info.refresh();
    ASSERT_EQ(fields.statuses.size(), 2u);
    // The first answered refresh clears the message with an empty text; the next one finds nothing
    // to clear and adds no entry.
    EXPECT_EQ(fields.statuses[1], "");
    EXPECT_EQ(fields.text(Control::txtModel), "VELD-6-18");
    info.refresh();
    EXPECT_EQ(fields.statuses.size(), 2u);
}

}  // namespace
}  // namespace forms
