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

    std::string transact(const std::string& command, std::int16_t count, Busy& busy) {
        std::string digits;
        Conversion::TextToBin(command, digits);
        std::string reply;
        LptTransact(link, digits, kStatus, kData, count, reply, busy);
        return reply;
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
        Busy busy;
        const std::string digits = bench.transact(c.command, 64, busy);
        EXPECT_EQ(digits.size(), 64U);
        EXPECT_EQ(visibleReply(digits), c.reply);
        EXPECT_EQ(busy, 0);
        EXPECT_EQ(bench.unit.commands(), std::vector<std::string>{c.command});
    }
}

TEST(SimLptTest, ConsecutiveCommandsWaitOutBusyMeasuredInTime) {
    SimBench bench(
        {.ready = {0, 300us}, .busyAfterSession = {0, 2ms}, .replies = {{"T", "+25.0"}}});
    Busy busy;
    EXPECT_EQ(visibleReply(bench.transact("?", 64, busy)), "01000011");
    const auto between = bench.pump.peek();
    // Letter case does not matter to the unit; bits beyond the answer read as NUL.
    EXPECT_EQ(visibleReply(bench.transact("t", 128, busy)), "+25.0");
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
        Busy busy;
        EXPECT_EQ(bench.transact("T", 0, busy), "");
        std::string reply;
        LptReceive(bench.link, kStatus, kData, c.count, reply, busy);
        EXPECT_EQ(reply.size(), c.answer.size() * 8);
        EXPECT_EQ(visibleReply(reply), c.answer);
        EXPECT_EQ(busy, 1);
    }
}

TEST(SimLptTest, SendBitsDeliversACommandEndedByItsZeroByte) {
    SimBench bench;
    std::string digits;
    Conversion::TextToBin(std::string("F100", 4) + '\0', digits);
    LptSendBits(bench.link, digits, kData);
    LptSendBits(bench.link, "0101", kData);  // half a character: dropped on deselect
    EXPECT_EQ(bench.unit.commands(), std::vector<std::string>{"F100"});
}

TEST(SimLptTest, LockAlarmLine) {
    SimBench bench;
    std::string alarm;
    LptReadLockAlarm(bench.link, alarm, kStatus);
    EXPECT_EQ(alarm, "0");
    bench.unit.setLockAlarm(true);
    LptReadLockAlarm(bench.link, alarm, kStatus);
    EXPECT_EQ(alarm, "1");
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
        std::string reply;
        Busy busy;
        try {
            if (c.receive) {
                LptReceive(bench.link, kStatus, kData, 8, reply, busy);
            } else {
                bench.transact("?", 64, busy);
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
