// The link keeps replies paired with their commands, whatever the unit does, and never freezes
// the window much beyond one reply limit. Everything runs on one fake clock shared by the link and
// the simulated unit, so every deadline is exact and no test waits in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/fakeclock.h"
#include "sim/simhidplatform.h"
#include "support/refreshcommands.h"
#include "usb/usblink.h"

namespace {

using namespace std::chrono_literals;
using usb::ExchangeResult;
using Duration = std::chrono::microseconds;

using testsupport::kRefreshCommands;

std::vector<std::string> dumpCommands() {
    std::vector<std::string> commands;
    for (int location = 0; location <= 60; ++location) {
        char text[8];
        std::snprintf(text, sizeof text, "R%04d", location);
        commands.emplace_back(text);
    }
    return commands;
}

struct Tally {
    int performed = 0;
    int noAnswer = 0;
    int failed = 0;
    Duration held{0};
};

// One unit on a fake clock behind a link; every exchange is checked as it happens.
class InStep : public ::testing::Test {
  public:
    InStep() {
        platform.setDefaultLatency(8ms);
        platform.recordReadReplies(true);
        unit = platform.addUnit();
        link.findUnits();
    }

    // One exchange. A reply taken must be the unit's answer to this very command, and no
    // exchange may hold the window longer than one reply limit.
    ExchangeResult exchange(const std::string& command) {
        const std::size_t before = platform.readReplies().size();
        const auto start = clock.now();
        const ExchangeResult result = link.exchange(command).result;
        EXPECT_LE(clock.now() - start, link.replyTimeLimit()) << trace << command;
        if (result == ExchangeResult::Performed && pairingPromised) {
            EXPECT_GT(platform.readReplies().size(), before) << trace << command;
            if (platform.readReplies().size() > before) {
                EXPECT_EQ(platform.readReplies().back().answers, command)
                    << trace << "reply shifted at " << command;
            }
        }
        return result;
    }

    Tally burst(const std::vector<std::string>& commands) {
        Tally tally;
        const auto start = clock.now();
        for (const auto& command : commands) {
            switch (exchange(command)) {
                case ExchangeResult::Performed:
                    ++tally.performed;
                    break;
                case ExchangeResult::NoAnswer:
                    ++tally.noAnswer;
                    break;
                default:
                    ++tally.failed;
                    break;
            }
        }
        tally.held = std::chrono::duration_cast<Duration>(clock.now() - start);
        return tally;
    }

    // What the Refresh box runs: discovery and refresh, then the cascade's second pair.
    Tally refreshCascade() {
        link.findUnits();
        Tally first = burst(kRefreshCommands);
        link.findUnits();
        const Tally second = burst(kRefreshCommands);
        first.performed += second.performed;
        first.held += second.held;
        return first;
    }

    // The operator comes back later: by then the unit is in step, whatever happened before.
    void expectInStepAfterAPause() {
        clock.advance(3s);
        const Tally next = burst(kRefreshCommands);
        EXPECT_EQ(next.performed, static_cast<int>(kRefreshCommands.size())) << trace;
    }

    sim::FakeClock clock;
    sim::SimHidPlatform platform{clock};
    usb::UsbLink link{platform};
    int unit = 0;
    std::string trace;
    // Only for replies within the limit: one that comes later can arrive while the link waits for
    // another command's reply, and nothing in a report says which command it answers.
    bool pairingPromised = true;
};

TEST_F(InStep, RepliesStayWithTheirCommandsAfterEachMisbehaviour) {
    struct Case {
        const char* name;
        std::function<void(InStep&)> run;
    };
    auto missOneAt = [](Duration latency, std::size_t at) {
        return [latency, at](InStep& t) {
            t.platform.setLatency(t.unit, latency);
            std::vector<std::string> head(kRefreshCommands.begin(), kRefreshCommands.begin() + at);
            t.burst(head);
            t.platform.muteNextReplies(t.unit, 1);
            t.burst(
                std::vector<std::string>(kRefreshCommands.begin() + at, kRefreshCommands.end()));
            // Start-up runs a second refresh straight away: a unit that answers within the short
            // wait is read in full; a slower one from the next burst on.
            const int second = t.burst(kRefreshCommands).performed;
            if (latency < 50ms) {
                EXPECT_EQ(second, 19) << t.trace;
            }
        };
    };
    const std::vector<Case> cases = {
        {"0 ms unit misses one reply", missOneAt(0ms, 4)},
        {"3 ms unit misses one reply", missOneAt(3ms, 1)},
        {"8 ms unit misses the reply to T", missOneAt(8ms, 18)},
        {"6 ms unit misses one reply", missOneAt(6ms, 7)},
        {"40 ms unit misses one reply", missOneAt(40ms, 10)},
        {"900 ms unit misses one reply", missOneAt(900ms, 2)},
        {"self test taking 1.5 s, then a refresh",
         [](InStep& t) {
             t.platform.setCommandLatency(t.unit, "ST", 1500ms);
             EXPECT_EQ(t.exchange("ST"), ExchangeResult::NoAnswer);
             t.burst(kRefreshCommands);
             t.burst(dumpCommands());
             t.platform.setCommandLatency(t.unit, "ST", 8ms);
         }},
        {"every reply later than the limit",
         [](InStep& t) {
             t.pairingPromised = false;
             t.platform.setLatency(t.unit, 1200ms);
             t.burst(kRefreshCommands);
             t.platform.setLatency(t.unit, 8ms);
             t.pairingPromised = true;
         }},
        {"unit answering every other command",
         [](InStep& t) {
             t.platform.setAnswersOneIn(t.unit, 2);
             t.burst(kRefreshCommands);
             t.burst(dumpCommands());
             t.platform.setAnswersOneIn(t.unit, 1);
         }},
        {"unplugged during a refresh and plugged back",
         [](InStep& t) {
             t.burst({"R0000", "R0001"});
             t.platform.muteNextReplies(t.unit, 1);
             t.exchange("R0003");
             t.platform.unplug(t.unit);
             t.burst({"R0004", "R0005"});
             t.platform.plugBack(t.unit);
             EXPECT_EQ(t.refreshCascade().performed, 38) << t.trace;
         }},
        {"soft reset, then the Refresh box",
         [](InStep& t) {
             t.exchange("SR");
             t.burst(kRefreshCommands);
             EXPECT_EQ(t.refreshCascade().performed, 38) << t.trace;
         }},
        {"reply owed across a rediscovery",
         [](InStep& t) {
             t.platform.setLatency(t.unit, 300ms);
             t.exchange("R0000");
             t.platform.setCommandLatency(t.unit, "R0001", 990ms);
             t.exchange("R0001");
             t.refreshCascade();
             t.platform.setCommandLatency(t.unit, "R0001", 8ms);
             t.platform.setLatency(t.unit, 8ms);
         }},
        {"a reply later than the limit during a rediscovery",
         [](InStep& t) {
             t.pairingPromised = false;
             t.exchange("R0000");
             t.platform.setCommandLatency(t.unit, "R0001", 1100ms);
             t.exchange("R0001");
             t.refreshCascade();
             t.platform.setCommandLatency(t.unit, "R0001", 8ms);
             t.pairingPromised = true;
         }},
    };
    for (const auto& c : cases) {
        trace = std::string(c.name) + ": ";
        c.run(*this);
        expectInStepAfterAPause();
        platform.muteNextReplies(unit, 0);
        platform.setLatency(unit, 8ms);
        link.findUnits();
    }
}

// A random schedule of latencies, mutes, units answering only some commands, unplugs and soft
// resets, with pauses between bursts; the seed is fixed, so a failure replays.
// An exchange whose reply is waited for only briefly (the SCPI server's network thread) leaves
// the rest of the wait to finishExchange: the reply still belongs to its command, the next
// exchange is in step, and a unit that never answers is silent after the whole limit.
TEST_F(InStep, AReplyLeftUnfinishedIsWaitedOutLaterAndStaysWithItsCommand) {
    const auto start = clock.now();
    bool unfinished = false;
    const usb::Reply first = link.exchangeWith(unit, "R0016", 2ms, unfinished);
    EXPECT_TRUE(unfinished);
    EXPECT_EQ(first.result, ExchangeResult::NoAnswer);
    EXPECT_LT(clock.now() - start, 8ms);  // back before the unit's reply
    const usb::Reply rest = link.finishExchange(unit);
    EXPECT_EQ(rest.result, ExchangeResult::Performed);
    ASSERT_FALSE(platform.readReplies().empty());
    EXPECT_EQ(platform.readReplies().back().answers, "R0016");
    EXPECT_EQ(exchange("R0003"), ExchangeResult::Performed);

    // A reply within the first wait finishes at once.
    platform.setLatency(unit, 1ms);
    EXPECT_EQ(link.exchangeWith(unit, "R0004", 2ms, unfinished).result, ExchangeResult::Performed);
    EXPECT_FALSE(unfinished);

    platform.setNeverAnswers(unit, true);
    const auto silentStart = clock.now();
    EXPECT_EQ(link.exchangeWith(unit, "R0001", 2ms, unfinished).result, ExchangeResult::NoAnswer);
    EXPECT_TRUE(unfinished);
    EXPECT_EQ(link.finishExchange(unit).result, ExchangeResult::NoAnswer);
    EXPECT_GE(clock.now() - silentStart, link.replyTimeLimit());
    // Silent now: the next exchange waits a short limit, not a whole one.
    const auto next = clock.now();
    EXPECT_EQ(exchange("R0002"), ExchangeResult::NoAnswer);
    EXPECT_LT(clock.now() - next, link.replyTimeLimit());
}

TEST_F(InStep, RandomScheduleNeverShiftsAReply) {
    std::mt19937 random(20261214);
    // Fast units most of the time, as on a bench; now and then a slow one.
    const Duration latencies[] = {0ms, 3ms, 8ms, 8ms, 6ms, 40ms, 900ms};
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<std::string> commands = dumpCommands();
    commands.insert(commands.end(), {"?", "T", "ST", "F2000", "F2050"});
    Tally total;
    Duration latency = 8ms;
    for (int step = 0; step < 400; ++step) {
        std::ostringstream what;
        what << "step " << step << ": ";
        switch (pick(8)) {
            case 0:
                latency = latencies[pick(7)];
                platform.setLatency(unit, latency);
                break;
            case 1:
                platform.muteNextReplies(unit, 1 + pick(2));
                break;
            case 2:
                platform.setAnswersOneIn(unit, pick(3) == 0 ? 2 : 1);
                break;
            case 3:
                platform.unplug(unit);
                exchange("T");
                platform.plugBack(unit);
                link.findUnits();
                break;
            case 4:
                exchange("SR");
                link.findUnits();
                break;
            case 5:
                clock.advance(Duration(pick(2500) * 1000));
                break;
            default:
                break;
        }
        trace = what.str();
        std::vector<std::string> sequence;
        for (int i = 1 + pick(25); i > 0; --i) sequence.push_back(commands[pick(66)]);
        const Tally tally = burst(sequence);
        total.performed += tally.performed;
        total.noAnswer += tally.noAnswer;
        // Missed replies cost about one limit a burst; answered ones their latency.
        const auto bound = Duration(1200ms) + static_cast<int>(sequence.size()) * (latency + 2ms);
        EXPECT_LE(tally.held, bound) << trace << "burst of " << sequence.size();
    }
    // The schedule must leave plenty of exchanges of each kind, or it would prove nothing.
    EXPECT_GT(total.performed, 300);
    EXPECT_GT(total.noAnswer, 300);
}

// Freeze figures: a refresh and the Refresh box's cascade at most 1.2 s, the 61-row NOVO dump at
// most 1.5 s, for a unit that is silent, answers only some commands, or whose writes block.
TEST_F(InStep, SilentOrPartlyAnsweringUnitsFreezeTheWindowAboutOneLimit) {
    struct Case {
        const char* name;
        std::function<void(InStep&)> setUp;
    };
    const std::vector<Case> cases = {
        {"silent unit", [](InStep& t) { t.platform.setNeverAnswers(t.unit, true); }},
        {"answers every other command", [](InStep& t) { t.platform.setAnswersOneIn(t.unit, 2); }},
        {"answers one command in three", [](InStep& t) { t.platform.setAnswersOneIn(t.unit, 3); }},
        {"write blocks for 5 s", [](InStep& t) { t.platform.setWriteBlocks(t.unit, 5s); }},
    };
    for (const auto& c : cases) {
        struct Run {
            const char* what;
            std::function<Tally(InStep&)> run;
            Duration bound;
        };
        const Run runs[] = {
            {"refresh", [](InStep& t) { return t.burst(kRefreshCommands); }, 1200ms},
            {"Refresh box cascade", [](InStep& t) { return t.refreshCascade(); }, 1200ms},
            {"NOVO dump", [](InStep& t) { return t.burst(dumpCommands()); }, 1500ms},
        };
        for (const auto& r : runs) {
            platform.setNeverAnswers(unit, false);
            platform.setAnswersOneIn(unit, 1);
            platform.setWriteBlocks(unit, 0us);
            platform.setLatency(unit, 8ms);
            clock.advance(10s);
            link.findUnits();
            burst({"T"});  // settles what the previous run left owed
            clock.advance(2s);
            ASSERT_EQ(burst({"T"}).performed, 1);
            clock.advance(10s);
            c.setUp(*this);
            trace = std::string(c.name) + ", " + r.what + ": ";
            const Tally tally = r.run(*this);
            EXPECT_LE(tally.held, r.bound) << trace;
            std::printf("%-34s %-20s %7.1f ms\n", c.name, r.what,
                        std::chrono::duration<double, std::milli>(tally.held).count());
        }
    }
}

// A silent unit that comes back is read again, at the full limit, from the next burst on.
TEST_F(InStep, UnitThatAnswersAgainGetsTheFullLimitBack) {
    platform.setNeverAnswers(unit, true);
    EXPECT_EQ(burst(kRefreshCommands).performed, 0);
    platform.setNeverAnswers(unit, false);
    platform.setLatency(unit, 900ms);
    clock.advance(3s);
    burst(
        kRefreshCommands);  // the first reply comes after the short wait: late, but a sign of life
    clock.advance(3s);
    EXPECT_EQ(burst(kRefreshCommands).performed, 19);
}

// A write stuck in the kernel fails the exchanges at once until it returns; its command may still
// reach the unit then, so its reply is owed from that moment.
TEST_F(InStep, StuckWriteFailsUntilItReturnsAndItsReplyIsNotTakenForAnother) {
    platform.setWriteBlocks(unit, 4s);
    const Tally stuck = burst(kRefreshCommands);
    EXPECT_EQ(stuck.failed, 19);
    EXPECT_LE(stuck.held, Duration(1000ms));
    platform.setWriteBlocks(unit, 0us);
    clock.advance(3100ms);  // the write returns at 4 s
    burst(kRefreshCommands);
    expectInStepAfterAPause();
}

}  // namespace
