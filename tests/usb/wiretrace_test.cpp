// The wire trace as a user attaches it to a bug report: discovery's verdicts, every report in hex
// and the link's decisions, on a fake clock so that every figure is exact.
#include "usb/wiretrace.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/fakeclock.h"
#include "sim/simhidplatform.h"
#include "usb/tracingplatform.h"
#include "usb/usblink.h"

namespace {

using namespace std::chrono_literals;

class WireTraceTest : public ::testing::Test {
  public:
    WireTraceTest() { platform.setDefaultLatency(8ms); }

    // The lines after the header.
    std::vector<std::string> body() const { return {lines.begin() + 1, lines.end()}; }

    std::string exchange(const std::string& command) { return link.exchange(command).text; }

    sim::FakeClock clock;
    sim::SimHidPlatform platform{clock};
    std::vector<std::string> lines;
    usb::TracingPlatform traced{
        platform,
        std::make_shared<usb::WireTrace>(
            [this](std::string_view line) { lines.emplace_back(line); }, clock, "quor-test 9.9")};
    usb::UsbLink link{traced};
};

TEST_F(WireTraceTest, HeaderNamesTheProgramAndTheStart) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("quor-test 9.9 wire trace, started 20")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" UTC; times in ms since then")) << lines[0];
}

// Every interface gets one line with its IDs, product string and verdict; a product string's
// control bytes are escaped, so no device can write a line of its own into the trace.
TEST_F(WireTraceTest, DiscoverySaysWhatWasKeptAndWhy) {
    platform.addUnit();
    platform.addForeignProductDevice(u"PICkit\nSerial");
    platform.addPermissionDeniedUnit();
    platform.addUnopenableDevice();
    platform.addLookalikeDevice();
    platform.addDevice({.ids = {0x04D8, 0x003F}, .productString = std::nullopt});
    sim::UnitConfig veld;
    veld.productString = "VELD-8-40";
    platform.addUnit(veld);
    link.findUnits();

    const std::vector<std::string> expected = {
        "     0.000  discovery",
        "     0.000  sim:hidraw0  04D8:003F \"QUOR-2-20\" kept as unit 1",
        "     0.000  sim:hidraw1  04D8:003F \"PICkit\\x0ASerial\" skipped: the product string "
        "names no unit model",
        "     0.000  sim:hidraw2  04D8:003F not opened: permission denied",
        "     0.000  sim:hidraw3  046D:C31C not opened: busy or refused",
        "     0.000  sim:hidraw4  04D8:0040 \"QUOR-2-20\" skipped: not the units' IDs",
        "     0.000  sim:hidraw5  04D8:003F \"\" skipped: no product string",
        "     0.000  sim:hidraw6  04D8:003F \"VELD-8-40\" kept as unit 2",
        "     0.000  discovery done: 2 units kept; reply limit 1000 ms",
    };
    EXPECT_EQ(body(), expected);
}

// A reply later than the limit: the read times out, the unit gets short limits, an exchange is
// skipped while a reply is owed, and the late replies are drained before the next write.
TEST_F(WireTraceTest, ExchangeWithTimeOutSkipAndDrainedLateReplies) {
    const int unit = platform.addUnit();
    platform.setCommandLatency(unit, "ST", 1500ms);
    link.findUnits();
    lines.resize(1);

    exchange("R0000");
    exchange("ST");
    exchange("R0001");
    exchange("R0002");
    clock.advance(600ms);
    EXPECT_EQ(exchange("R0003"), "2000");

    const std::string zeros59 = "+59 zero bytes";
    const std::vector<std::string> expected = {
        "     0.000  sim:hidraw0  write 00 52 30 30 30 30 " + zeros59 + " \"R0000\"",
        "     8.000  sim:hidraw0  read 64 bytes after 8.000 ms (limit 1000 ms): 51 55 4F 52 2D 32 "
        "2D 32 30 +55 zero bytes \"QUOR-2-20\"",
        "     8.000  sim:hidraw0  write 00 53 54 +62 zero bytes \"ST\"",
        "  1008.000  sim:hidraw0  read: time-out after 1000.000 ms (limit 1000 ms)",
        "  1008.000  sim:hidraw0  write 00 52 30 30 30 31 " + zeros59 + " \"R0001\"",
        "  1008.000  sim:hidraw0  short reply limit 18.000 ms: the unit missed a recent reply",
        "  1026.000  sim:hidraw0  read: time-out after 18.000 ms (limit 18 ms)",
        "  1044.000  sim:hidraw0  read: time-out after 18.000 ms (limit 18 ms)",
        "  1044.000  sim:hidraw0  command \"R0002\" not sent: the previous reply is still owed",
        "  1644.000  sim:hidraw0  read 64 bytes after 0.000 ms (limit 0 ms): 50 61 73 73 +60 zero "
        "bytes \"Pass\"",
        "  1644.000  sim:hidraw0  that was a late reply to an earlier command: thrown away",
        "  1644.000  sim:hidraw0  read 64 bytes after 0.000 ms (limit 0 ms): 31 30 30 30 31 +59 "
        "zero bytes \"10001\"",
        "  1644.000  sim:hidraw0  that was a late reply to an earlier command: thrown away",
        "  1644.000  sim:hidraw0  write 00 52 30 30 30 33 " + zeros59 + " \"R0003\"",
        // A full limit spent less than two limits ago: the unit still gets a short one.
        "  1644.000  sim:hidraw0  short reply limit 100.000 ms: the unit missed a recent reply",
        "  1652.000  sim:hidraw0  read 64 bytes after 8.000 ms (limit 100 ms): 32 30 30 30 +60 "
        "zero bytes \"2000\"",
    };
    EXPECT_EQ(body(), expected);
}

TEST_F(WireTraceTest, CommandsWithoutAUnitAreNotedAsNotSent) {
    link.findUnits();
    lines.resize(1);
    exchange("F2000");
    EXPECT_EQ(body(),
              std::vector<std::string>{"     0.000  command \"F2000\" not sent: no unit found"});
}

TEST(WireTraceHex, TrailingZerosAreCounted) {
    const std::vector<std::uint8_t> some{0x00, 0x4A, 0xFF, 0x00, 0x7F, 0x00, 0x00};
    EXPECT_EQ(usb::WireTrace::hex(some), "00 4A FF 00 7F +2 zero bytes");
    EXPECT_EQ(usb::WireTrace::hex(std::vector<std::uint8_t>(3, 0)), "+3 zero bytes");
    EXPECT_EQ(usb::WireTrace::hex({}), "");
}

TEST(ChosenTraceFile, OptionWinsOverTheEnvironment) {
    EXPECT_EQ(usb::chosenTraceFile("a.trace", "b.trace"), "a.trace");
    EXPECT_EQ(usb::chosenTraceFile(std::nullopt, "b.trace"), "b.trace");
    EXPECT_EQ(usb::chosenTraceFile(std::nullopt, ""), std::nullopt);
    EXPECT_EQ(usb::chosenTraceFile(std::nullopt, nullptr), std::nullopt);
}

}  // namespace
