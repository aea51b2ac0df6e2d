#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "lpt/conversion.h"
#include "lpt/linktimeout.h"
#include "lpt/lpt.h"
#include "lpt/replytext.h"
#include "sim/simlptport.h"
#include "sim/simlptunit.h"
#include "support/fakepump.h"

namespace lpt {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kData = 0x278;
constexpr std::uint16_t kStatus = 0x279;

struct SimBench {
    explicit SimBench(sim::SimLptConfig config = {})
        : unit(std::move(config), &pump), port(unit, kData, kStatus) {}
    testsupport::FakePump pump{10us};  // each clock reading takes 10 us
    sim::SimLptUnit unit;
    sim::SimLptPort port;
    Link link{port, pump};
    SerialUnit serial{link, {kData, kStatus}};

    std::string transact(const std::string& command, int replyBits) {
        std::string digits;
        Conversion::TextToBin(command, digits);
        return serial.transact(digits, replyBits);
    }
};

TEST(SimLptTest, StatusRoundTrip) {
    struct Case {
        std::uint8_t statusByte;
        std::string command;
        std::string reply;
    };
    const Case cases[] = {
        {0b01000011, "?", "01000011"},
        {0b11000010, "?", "11000010"},
        {0b00000001, "?", "00000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        SimBench bench({.statusByte = c.statusByte});
        const std::string digits = bench.transact(c.command, 64);
        EXPECT_EQ(digits.size(), 64U);
        EXPECT_EQ(visibleReply(digits), c.reply);
        EXPECT_EQ(bench.serial.busy(), BusyLine::Free);
        EXPECT_EQ(bench.unit.commands(), std::vector<std::string>{c.command});
    }
}

TEST(SimLptTest, ConsecutiveCommandsWaitOutBusyMeasuredInTime) {
    SimBench bench(
        {.ready = {0, 300us}, .busyAfterSession = {0, 2ms}, .replies = {{"T", "+25.0"}}});
    EXPECT_EQ(visibleReply(bench.transact("?", 64)), "01000011");
    const auto between = bench.pump.peek();
    // Letter case does not matter to the unit; bits beyond the answer read as NUL.
    EXPECT_EQ(visibleReply(bench.transact("t", 128)), "+25.0");
    EXPECT_GE(bench.pump.peek() - between, 2ms);
    EXPECT_GT(bench.pump.processed, 0);
}

TEST(SimLptTest, ReceiveCollectsAnAnswerLeftWaiting) {
    struct Case {
        std::int16_t count;
        std::string answer;
    };
    const Case cases[] = {{8, "+25.0"}, {16, "ABCD"}, {8, "X"}, {40, "+25.0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " " + c.answer);
        SimBench bench({.replies = {{"T", c.answer}}});
        EXPECT_EQ(bench.transact("T", 0), "");
        const std::string reply = bench.serial.receive(c.count);
        EXPECT_EQ(reply.size(), c.answer.size() * 8);
        EXPECT_EQ(visibleReply(reply), c.answer);
        EXPECT_EQ(bench.serial.busy(), BusyLine::Busy);
    }
}

TEST(SimLptTest, SendBitsDeliversACommandEndedByItsZeroByte) {
    SimBench bench;
    std::string digits;
    Conversion::TextToBin(std::string("F100", 4) + '\0', digits);
    bench.serial.sendBits(digits);
    bench.serial.sendBits("0101");  // half a character: dropped on deselect
    EXPECT_EQ(bench.unit.commands(), std::vector<std::string>{"F100"});
}

TEST(SimLptTest, LockAlarmLine) {
    SimBench bench;
    EXPECT_FALSE(bench.serial.lockAlarm());
    bench.unit.setLockAlarm(true);
    EXPECT_TRUE(bench.serial.lockAlarm());
}

TEST(SimLptTest, UnitThatNeverAnswersTimesOut) {
    struct Case {
        const char* name;
        bool raisesDataOut;
        bool lowersBusy;
        bool receive;
        Signal signal;
    };
    const Case cases[] = {
        {"transact, DATA OUT stays low", false, true, false, Signal::DataOut},
        {"transact, BUSY stays high", true, false, false, Signal::Busy},
        {"receive, BUSY stays high", true, false, true, Signal::Busy},
        {"receive, DATA OUT stays low", false, true, true, Signal::DataOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimBench bench({.raisesDataOut = c.raisesDataOut, .lowersBusy = c.lowersBusy});
        try {
            if (c.receive) {
                bench.serial.receive(8);
            } else {
                bench.transact("?", 64);
            }
            FAIL() << "no timeout";
        } catch (const LinkTimeout& timeout) {
            EXPECT_EQ(timeout.signal(), c.signal);
        }
        EXPECT_TRUE(bench.unit.commands().empty());
        EXPECT_EQ(bench.unit.lines(), kIdle);
    }
}

}  // namespace
}  // namespace lpt
