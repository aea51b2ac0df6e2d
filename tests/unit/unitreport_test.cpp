/*
 * Reads a whole unit report from a simulated unit and checks how its replies turn into numbers,
 * states and kept texts. Most tests fill a unit configuration, let the link find the unit and call
 * readUnitReport over that link. One test puts a window exchange in between, so that skipped
 * questions get the held reply. The last test decodes status bytes directly, without a unit.
 */
#include "unit/unitreport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "heldreply.h"
#include "sim/simhidplatform.h"
#include "unit/windowexchange.h"
#include "usb/usblink.h"

namespace unit {
namespace {

class ReportTest : public ::testing::Test {
  protected:
    // With no latency, the 19 exchanges of a report add no simulated waiting to a test.
    void SetUp() override { platform.setDefaultLatency(std::chrono::microseconds(0)); }

    // The unit has to be added before findUnits runs, and the link has to know it before the
    // report is read. The default status and temperature are valid replies, so a test names only
    // what it varies.
    UnitReport readUnit(const std::map<int, std::string>& locations,
                        const std::string& status = "01000011",
                        const std::string& temperature = "33.5") {
        sim::UnitConfig config;
        config.locations = locations;
        config.status = status;
        config.temperature = temperature;
        platform.addUnit(config);
        link.findUnits();
        return readUnitReport(link);
    }

    // The link is built from the platform, so the platform is declared first; members are
    // destroyed in reverse, which also ends the link first.
    sim::SimHidPlatform platform;
    usb::UsbLink link{platform};
};

TEST_F(ReportTest, NumbersReadAsNumbersAndTextsStayAsSent) {
    const UnitReport r = readUnit({{0, "QUOR-2-20"},
                                   {1, "4711"},
                                   {3, "2000"},
                                   {4, " 20000.5 "},
                                   {6, "-10"},
                                   {16, "4500.1"},
                                   {17, "ExtXtal"},
                                   {29, "10.0"},
                                   {43, "Yes"},
                                   {44, "10"},
                                   {45, "-10"},
                                   {48, "N/A"}});
    EXPECT_EQ(r.model, "QUOR-2-20");
    EXPECT_EQ(r.serial, "4711");
    EXPECT_EQ(r.fmin, 2000.0);
    EXPECT_EQ(r.fmax, 20000.5);
    // The spaces around the number survive in the text, although fmax was read from the same reply
    // as 20000.5.
    EXPECT_EQ(r.fmaxText, " 20000.5 ");
    EXPECT_EQ(r.pmin, -10.0);
    EXPECT_EQ(r.currentFreq, 4500.1);
    EXPECT_EQ(r.reference, ReferenceMode::ExtXtal);
    EXPECT_TRUE(r.extXtal);
    EXPECT_EQ(r.extRefFreq, 10.0);
    EXPECT_TRUE(r.levelOption);
    EXPECT_EQ(r.lmax, 10.0);
    EXPECT_EQ(r.lmin, -10.0);
    // "N/A" is an answer but no number: the value stays empty while levelText keeps the reply.
    EXPECT_EQ(r.level, std::nullopt);
    EXPECT_EQ(r.levelText, "N/A");
    EXPECT_EQ(r.temperature, 33.5);
    ASSERT_TRUE(r.status);
    EXPECT_TRUE(r.status->pll100Locked);
    EXPECT_TRUE(r.status->yigLocked);
    EXPECT_TRUE(r.status->selfTestPassed);
    EXPECT_FALSE(r.status->novoLocked);
    // These are the last two characters of the status "01000011", the D1 and D0 bits.
    EXPECT_EQ(r.lockBits, "11");
    // The map sets 12 locations; status and temperature make 14. The other questions of the 19 are
    // answered by the simulated unit too, so none counts as unanswered or skipped.
    EXPECT_EQ(r.performed, 19);
    EXPECT_EQ(r.unanswered + r.skipped, 0);
}

// A unit sending bytes that are no text at all: nothing reads as a number or a state, the
// texts carry the bytes up to the first NUL, and the report stays whole.
TEST_F(ReportTest, BinaryRepliesGiveTextsWithoutNumbers) {
    sim::UnitConfig config;
    platform.addUnit(config);
    // The fault belongs to the unit, so the unit must exist first; readUnit would read the report
    // before the fault could be set.
    platform.setReplyFault(1, sim::ReplyFault::Binary);
    link.findUnits();
    const UnitReport r = readUnitReport(link);
    EXPECT_FALSE(r.model.empty());
    EXPECT_EQ(r.fmin, std::nullopt);
    EXPECT_EQ(r.temperature, std::nullopt);
    EXPECT_EQ(r.status, std::nullopt);
    EXPECT_EQ(r.reference, ReferenceMode::Unknown);
    EXPECT_FALSE(r.extXtal);
    EXPECT_FALSE(r.levelOption);
    EXPECT_EQ(lockStateText(r.lockBits), "");
}

// Through the window's exchange without a unit, the held reply is read every time and the two cuts
// shorten it for the rest, the held reply itself included.
TEST_F(ReportTest, WithoutAUnitTheWindowsHeldReplyIsReadAndCut) {
    WindowExchange window(link);
    holdReplyWithoutUnit(platform, link, window, "0100001110");

    const UnitReport r = readUnitReport(window);
    EXPECT_EQ(r.skipped, 19);
    EXPECT_EQ(r.model, "0100001110");
    // The first cut leaves 7 of the 10 held characters, and the second leaves 3, "010". The model
    // was read before either, so it has the whole reply.
    EXPECT_EQ(r.referenceText, "0100001");
    EXPECT_EQ(r.extRefFreqText, "0100001");
    EXPECT_EQ(r.levelOptionText, "010");
    EXPECT_EQ(r.temperatureText, "010");
    EXPECT_EQ(r.lockBits, "");
    EXPECT_EQ(window.heldReply().text, "010");

    // Straight over the link a skipped exchange has no text at all.
    const UnitReport direct = readUnitReport(link);
    EXPECT_EQ(direct.skipped, 19);
    EXPECT_EQ(direct.model, "");
    EXPECT_EQ(direct.temperatureText, "");
}

// The rows together fix the bits: D0 is pll100, D1 yig, D6 selfTest and D7 novo. In "10000010", D7
// and D1 are set, so only novo and yig are true.
TEST(StatusByteText, BitsFromD7First) {
    struct Case {
        const char* text;
        bool valid, pll100, yig, selfTest, novo;
    };
    // Only exactly eight characters of 0 and 1 make a status; seven, nine, a stray letter or an
    // empty text give none.
    const Case cases[] = {
        {"01000011", true, true, true, true, false},
        {"10000010", true, false, true, false, true},
        {"00000001", true, true, false, false, false},
        {"0000001", false, false, false, false, false},
        {"000000011", false, false, false, false, false},
        {"0000001x", false, false, false, false, false},
        {"", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto status = statusByteFromText(c.text);
        ASSERT_EQ(status.has_value(), c.valid);
        if (!status) continue;
        EXPECT_EQ(status->pll100Locked, c.pll100);
        EXPECT_EQ(status->yigLocked, c.yig);
        EXPECT_EQ(status->selfTestPassed, c.selfTest);
        EXPECT_EQ(status->novoLocked, c.novo);
    }
}

}  // namespace
}  // namespace unit
