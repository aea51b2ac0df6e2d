#include "lpt/lpt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lpt/conversionerror.h"
#include "lpt/linktimeout.h"
#include "recordingport.h"
#include "support/fakepump.h"

namespace lpt {
namespace {

using namespace std::chrono_literals;
using test::RecordingPort;
using testsupport::FakePump;

constexpr std::uint16_t kData = 0x378;
constexpr std::uint16_t kStatus = 0x379;
constexpr Ports kPorts{kData, kStatus};

// Status bytes as the port shows them: bit 7 set means the BUSY pin is low.
constexpr std::uint8_t kNotBusy = 0x80;
constexpr std::uint8_t kBusy = 0x00;
constexpr std::uint8_t kReady = 0x90;  // not busy, DATA OUT high
// Each reading of the fake clock takes this long, so the polling loops move time on.
constexpr std::chrono::microseconds kClockReadCost = 10us;

struct Bench {
    explicit Bench(std::deque<std::uint8_t> script = {}, std::uint8_t idle = kReady)
        : port(std::move(script), idle) {}
    RecordingPort port;
    FakePump pump{kClockReadCost};
    Link link{port, pump};
};

int expectedTransactWrites(std::size_t digits, int count) {
    return 1 + 3 * (static_cast<int>(digits) + 8) + 2 * count + 1;
}

TEST(LptTest, SendBitsClocksEachDigitThenIdles) {
    struct Case {
        std::string digits;
        std::vector<int> writes;
        bool fails;
    };
    const Case cases[] = {
        {"10", {1, 3, 1, 0, 2, 0, 4}, false},
        {"", {4}, false},
        {"1x0", {1, 3, 1, 4}, true},
        {"x", {4}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        Bench bench;
        std::optional<int> number;
        try {
            SerialUnit(bench.link, kPorts).sendBits(c.digits);
        } catch (const ConversionError& error) {
            number = error.number();
        }
        EXPECT_EQ(bench.port.writes(), c.writes);
        EXPECT_EQ(number, c.fails ? std::optional<int>(5) : std::nullopt);
        for (const auto& access : bench.port.accesses()) {
            EXPECT_TRUE(access.write);
            EXPECT_EQ(access.address, kData);
        }
    }
}

TEST(LptTest, TransactWritesCommandZeroByteAndReplyClocks) {
    struct Case {
        std::string digits;
        std::int16_t count;
    };
    const Case cases[] = {{"", 0}, {"10", 0}, {"00111111", 64}, {"1", 3}, {"01", -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits + " / " + std::to_string(c.count));
        Bench bench;
        SerialUnit unit(bench.link, kPorts, BusyLine::Free);
        const std::string reply = unit.transact(c.digits, c.count);

        const std::vector<int> writes = bench.port.writes();
        const int count = std::max<int>(c.count, 0);
        ASSERT_EQ(static_cast<int>(writes.size()), expectedTransactWrites(c.digits.size(), count));
        EXPECT_EQ(writes.front(), 0);
        EXPECT_EQ(writes.back(), 4);
        // The zero byte follows the command's own bit steps.
        const std::vector<int> zeroByte(writes.begin() + 1 + 3 * c.digits.size(),
                                        writes.begin() + 1 + 3 * (c.digits.size() + 8));
        for (std::size_t i = 0; i < zeroByte.size(); ++i) {
            EXPECT_EQ(zeroByte[i], i % 3 == 1 ? 2 : 0);
        }
        EXPECT_EQ(reply, std::string(count, '1'));
        EXPECT_EQ(unit.busy(), BusyLine::Free);
    }
}

TEST(LptTest, TransactReadsReplyBitsAfterTheFallingEdge) {
    Bench bench({kReady, 0x10, 0x00, 0x90, 0x80});
    SerialUnit unit(bench.link, kPorts, BusyLine::Free);
    EXPECT_EQ(unit.transact("1", 4), "1010");
    const auto& accesses = bench.port.accesses();
    // Each reply bit: CLOCK high, CLOCK low, then the read.
    const std::size_t firstReply = accesses.size() - 1 - 12;
    for (std::size_t i = firstReply; i < accesses.size() - 1; i += 3) {
        EXPECT_TRUE(accesses[i].write && accesses[i].value == 2);
        EXPECT_TRUE(accesses[i + 1].write && accesses[i + 1].value == 0);
        EXPECT_FALSE(accesses[i + 2].write);
        EXPECT_EQ(accesses[i + 2].address, kStatus);
    }
}

TEST(LptTest, TransactReadsBusyFirstUnlessItLastReadFree) {
    struct Case {
        const char* name;
        BusyLine busy;
        std::deque<std::uint8_t> script;
        int readsBeforeFirstWrite;
    };
    const Case cases[] = {
        {"free", BusyLine::Free, {}, 0},
        {"busy", BusyLine::Busy, {kNotBusy}, 1},
        {"unread", BusyLine::Unread, {kNotBusy}, 1},
        {"busy a while", BusyLine::Unread, {kBusy, kBusy, kNotBusy}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.script);
        SerialUnit unit(bench.link, kPorts, c.busy);
        unit.transact("", 0);
        const auto& accesses = bench.port.accesses();
        int reads = 0;
        while (!accesses[reads].write) {
            ++reads;
        }
        EXPECT_EQ(reads, c.readsBeforeFirstWrite);
        EXPECT_EQ(accesses[reads].value, 0);
        EXPECT_EQ(unit.busy(), BusyLine::Free);
        // Window messages are handled while the unit is busy, never when nothing was read.
        EXPECT_EQ(bench.pump.processed > 0, c.readsBeforeFirstWrite > 0);
    }
}

TEST(LptTest, TransactIdlesBeforePassingOnAForeignDigit) {
    Bench bench;
    SerialUnit unit(bench.link, kPorts, BusyLine::Free);
    try {
        unit.transact("12", 8);
        FAIL() << "no failure";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.number(), 5);
    }
    // Select, the "1" bit step, and the idle value; nothing for the "2".
    EXPECT_EQ(bench.port.writes(), (std::vector<int>{0, 1, 3, 1, 4}));
}

TEST(LptTest, ReceiveClocksGroupsUntilBusyReadsHigh) {
    struct Case {
        const char* name;
        std::int16_t count;
        std::deque<std::uint8_t> script;
        std::string reply;
        int writes;
    };
    // After the BUSY read: per group DATA OUT ready, the reply bits, then BUSY.
    const Case cases[] = {
        {"count 0", 0, {kBusy, kBusy, kNotBusy}, "", 1},
        {"one group", 3, {kNotBusy, kReady, 0x10, 0x00, 0x10, kBusy}, "101", 1 + 6 + 1},
        {"three groups",
         2,
         {kNotBusy, kReady, 0x10, 0x10, kNotBusy, kReady, 0x00, 0x00, kNotBusy, kReady, 0x00, 0x10,
          kBusy},
         "110001",
         3 * (1 + 4) + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.script, kBusy);
        SerialUnit unit(bench.link, kPorts, BusyLine::Free);
        EXPECT_EQ(unit.receive(c.count), c.reply);
        EXPECT_EQ(static_cast<int>(bench.port.writes().size()), c.writes);
        EXPECT_EQ(bench.port.writes().back(), 4);
        EXPECT_EQ(unit.busy(), c.count > 0 ? BusyLine::Busy : BusyLine::Free);
    }
}

TEST(LptTest, StatusReadings) {
    struct Case {
        std::uint8_t status;
        BusyLine busy;
        bool lockAlarm;
        char dataOut;
    };
    const Case cases[] = {
        {127, BusyLine::Busy, true, '1'}, {128, BusyLine::Free, false, '0'},
        {5, BusyLine::Busy, false, '0'},  {8, BusyLine::Busy, true, '0'},
        {16, BusyLine::Busy, false, '1'}, {255, BusyLine::Free, true, '1'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        Bench bench({c.status, c.status, kReady, c.status});
        SerialUnit unit(bench.link, kPorts);
        EXPECT_EQ(unit.readBusy(), c.busy);
        EXPECT_EQ(unit.busy(), c.busy);
        EXPECT_EQ(bench.pump.processed, 1);

        EXPECT_EQ(unit.lockAlarm(), c.lockAlarm);

        SerialUnit notBusy(bench.link, kPorts, BusyLine::Free);
        EXPECT_EQ(notBusy.transact("", 1), std::string(1, c.dataOut));
    }
}

TEST(LptTest, WaitsEndWithTimeoutsNamingTheSignal) {
    struct Case {
        const char* name;
        bool receive;
        BusyLine busy;
        std::uint8_t status;
        std::chrono::milliseconds limit;
        Signal signal;
        std::string message;
        std::vector<int> writes;
    };
    const Case cases[] = {
        {"transact busy",
         false,
         BusyLine::Unread,
         kBusy,
         1000ms,
         Signal::Busy,
         "the unit did not lower BUSY within 1000 ms",
         {}},
        {"transact data out",
         false,
         BusyLine::Free,
         kNotBusy,
         1000ms,
         Signal::DataOut,
         "the unit did not raise DATA OUT within 1000 ms",
         {0, 4}},
        {"receive busy",
         true,
         BusyLine::Free,
         kBusy,
         250ms,
         Signal::Busy,
         "the unit did not lower BUSY within 250 ms",
         {}},
        {"receive data out",
         true,
         BusyLine::Free,
         kNotBusy,
         40ms,
         Signal::DataOut,
         "the unit did not raise DATA OUT within 40 ms",
         {0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench({}, c.status);
        bench.link.limits = {c.limit, c.limit};
        const auto start = bench.pump.peek();
        SerialUnit unit(bench.link, kPorts, c.busy);
        try {
            if (c.receive) {
                unit.receive(8);
            } else {
                unit.transact("01", 8);
            }
            FAIL() << "no timeout";
        } catch (const LinkTimeout& timeout) {
            EXPECT_EQ(timeout.signal(), c.signal);
            EXPECT_EQ(timeout.what(), c.message);
        }
        const auto waited = bench.pump.peek() - start;
        EXPECT_GE(waited, c.limit);
        EXPECT_LT(waited, c.limit + 1ms);
        EXPECT_EQ(bench.port.writes(), c.writes);
    }
}

TEST(LptTest, ReceiveDataOutLimitCountsFromTheReferenceTick) {
    // Each round of window messages costs 100 ms, so the BUSY wait uses up most of the limit.
    Bench bench({kBusy, kBusy, kBusy}, kNotBusy);
    FakePump slowHandlers(kClockReadCost, 100ms);
    Link link{bench.port, slowHandlers, {5000ms, 1000ms}};
    const auto start = slowHandlers.peek();
    SerialUnit unit(link, kPorts);
    EXPECT_THROW(unit.receive(8), LinkTimeout);
    const auto waited = slowHandlers.peek() - start;
    EXPECT_GE(waited, 1000ms);
    EXPECT_LT(waited, 1001ms);
    EXPECT_GE(slowHandlers.processed, 3);
}

TEST(LptTest, WaitSleepsInTheEventLoop) {
    struct Case {
        std::int32_t milliseconds;
        bool waits;
    };
    const Case cases[] = {{-5, false}, {0, false}, {1, true}, {250, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.milliseconds);
        FakePump pump{kClockReadCost};
        const auto start = pump.peek();
        waitInEventLoop(pump, c.milliseconds);
        EXPECT_GE(pump.peek() - start, std::chrono::milliseconds(c.milliseconds));
        EXPECT_EQ(pump.waits, c.waits ? 1 : 0);
        EXPECT_EQ(pump.processed, 0);
    }
}

}  // namespace
}  // namespace lpt
