#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "instrument/changestream.h"
#include "serverfixture.h"

namespace {

using namespace std::chrono_literals;

// One step of SWE:LOG?'s answer.
struct LogRow {
    std::uint64_t index = 0;
    std::uint64_t pass = 0;
    double hz = 0.0;
    double dbm = 0.0;
    std::int64_t sent = 0;
    std::int64_t replied = 0;
    std::int64_t sentWall = 0;
    std::int64_t repliedWall = 0;
    std::int64_t dwellAsked = 0;
    std::int64_t dwellAchieved = 0;
    int late = 0;
};
constexpr std::size_t kLogFields = 11;

class SweepSync : public ServerFixture {
  protected:
    static std::string firstError(Client& client) { return client.query("SYST:ERR?"); }

    // SWE:LOG?'s answer read as a script would: the count, then kLogFields values per step.
    static std::vector<LogRow> readLog(Client& client, const std::string& query = "SWE:LOG?") {
        const std::string answer = client.query(query);
        std::vector<std::string> fields;
        std::stringstream in(answer);
        for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
        EXPECT_FALSE(fields.empty());
        if (fields.empty()) return {};
        const auto count = std::stoull(fields[0]);
        EXPECT_EQ(fields.size(), 1 + count * kLogFields) << answer.substr(0, 200);
        std::vector<LogRow> rows;
        for (std::size_t k = 0; k < count && 1 + (k + 1) * kLogFields <= fields.size(); ++k) {
            const auto f = [&](std::size_t i) { return fields[1 + k * kLogFields + i]; };
            rows.push_back({std::stoull(f(0)), std::stoull(f(1)), std::stod(f(2)), std::stod(f(3)),
                            std::stoll(f(4)), std::stoll(f(5)), std::stoll(f(6)), std::stoll(f(7)),
                            std::stoll(f(8)), std::stoll(f(9)), std::stoi(f(10))});
        }
        return rows;
    }

    std::vector<std::string> commandsSince(int unit, std::size_t from) {
        const auto all = commandsOf(unit);
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
};

std::int64_t microsecondsOf(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// Dwell and level lists of one value serve every point, of N values one each; any other length
// is refused when the sweep starts, and each value is held to the unit's rules when it is given.
TEST_F(SweepSync, ListLengthsAndRefusals) {
    startServer();
    struct Case {
        const char* lists;  // after LIST:FREQ of three points
        const char* error;  // what the first error after INIT begins with
    };
    const Case cases[] = {
        {"LIST:DWEL 1 MS", "0,"},
        {"LIST:DWEL 1 MS,2 MS,1 MS", "0,"},
        {"LIST:DWEL 1 MS,2 MS;:LIST:POW 1",
         "-221,\"Settings conflict;the dwell list has 2 values, "
         "the frequency list 3 points\""},
        {"LIST:POW 1,2",
         "-221,\"Settings conflict;the level list has 2 values, the frequency "
         "list 3 points\""},
        {"LIST:POW 1,2,3,4;:LIST:DWEL 1 MS", "-221,\"Settings conflict;the level list has 4"},
        {"LIST:POW 1,2,3;:LIST:DWEL 1 MS", "0,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lists);
        Client client(server->port());
        client.send("*RST;:LIST:FREQ 2.1 GHZ,2.2 GHZ,2.3 GHZ;:FREQ:MODE LIST;:SWE:DWEL 1 MS");
        client.send(c.lists);
        EXPECT_EQ(client.query("SYST:ERR?"), "0,\"No error\"");
        EXPECT_EQ(client.query("INIT;*OPC?"), "1");
        EXPECT_EQ(client.query("SYST:ERR?").substr(0, std::string(c.error).size()), c.error);
    }

    Client client(server->port());
    client.send("*RST;:LIST:FREQ 2.1 GHZ,2.2 GHZ,2.3 GHZ;:LIST:DWEL 5 MS,10 MS,20 MS;:LIST:POW 3");
    EXPECT_EQ(client.query("LIST:FREQ:POIN?;:LIST:DWEL:POIN?;:LIST:POW:POIN?"), "3;3;1");
    EXPECT_EQ(client.query("LIST:DWEL?;:LIST:POW?"), "0.005,0.01,0.02;3");
    // Outside the rules: nothing of the list is taken.
    struct Refusal {
        const char* line;
        const char* code;
    };
    const Refusal refusals[] = {
        {"LIST:DWEL 5 MS,0.1 MS", "-222,\"Data out of range;list point 2"},
        {"LIST:DWEL 5 MS,3700 S", "-222,\"Data out of range;list point 2"},
        {"LIST:POW 3,40", "-222,\"Data out of range;list point 2"},
        {"LIST:POW 3,2 HZ", "-131,"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.line);
        client.send(r.line);
        EXPECT_EQ(client.query("SYST:ERR?").substr(0, std::string(r.code).size()), r.code);
        EXPECT_EQ(client.query("LIST:DWEL?;:LIST:POW?"), "0.005,0.01,0.02;3");
    }
    // A unit without the level control takes no level list.
    EXPECT_EQ(client.query("INST:NSEL 2;:LIST:POW 0;:SYST:ERR?;:INST:NSEL 1").substr(0, 5),
              "-241,");
    EXPECT_EQ(client.query("LIST:TYPE?;:LIST:TYPE STEP;:LIST:TYPE?;:TRIG:SOUR?"), "LIST;STEP;IMM");
    EXPECT_EQ(client.query("*RST;:LIST:DWEL:POIN?;:LIST:POW:POIN?;:LIST:TYPE?"), "1;0;LIST");
}

// Each point goes out with its own level before its frequency, and waits its own dwell.
TEST_F(SweepSync, ListPointsCarryTheirDwellAndLevel) {
    startServer();
    Client client(server->port());
    client.send("LIST:FREQ 2.1 GHZ,2.2 GHZ,2.3 GHZ;:LIST:DWEL 1 MS,30 MS,1 MS;:LIST:POW -1,2,3.5");
    EXPECT_EQ(client.query("SYST:ERR?"), "0,\"No error\"");
    const auto before = commandsOf(1).size();
    EXPECT_EQ(client.query("FREQ:MODE LIST;:INIT;*OPC?;:SYST:ERR?"), "1;0,\"No error\"");
    EXPECT_EQ(commandsSince(1, before),
              (std::vector<std::string>{"L-1", "F2100", "L2", "F2200", "L3.5", "F2300", "F2000"}));
    const auto rows = readLog(client);
    ASSERT_EQ(rows.size(), 3u);
    const std::int64_t asked[] = {0, 1000, 30000};
    for (std::size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k].index, k);
        EXPECT_EQ(rows[k].dwellAsked, asked[k]);
        EXPECT_GE(rows[k].dwellAchieved, asked[k]);
    }
    EXPECT_EQ(rows[1].dbm, 2.0);
    EXPECT_EQ(rows[2].hz, 2.3e9);
}

// With TRIG:SOUR BUS, INIT sends nothing; each *TRG sends exactly the next point, and the reply
// to the last one ends the pass (nothing more is sent).
TEST_F(SweepSync, BusTriggerSendsOnePointPerTrigger) {
    startServer();
    Client client(server->port());
    client.send("LIST:FREQ 2.1 GHZ,2.2 GHZ,2.3 GHZ;:LIST:POW 1,2,3;:FREQ:MODE LIST;:TRIG:SOUR BUS");
    EXPECT_EQ(client.query("SYST:ERR?"), "0,\"No error\"");
    const auto armedAt = commandsOf(1).size();
    EXPECT_EQ(client.query("INIT;:STAT:OPER:COND?;:SYST:ERR?"), "8;0,\"No error\"");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(commandsSince(1, armedAt), std::vector<std::string>{});

    const std::vector<std::vector<std::string>> expected = {
        {"L1", "F2100"}, {"L2", "F2200"}, {"L3", "F2300"}};
    const char* triggers[] = {"*TRG", "TRIG", "TRIG:IMM"};
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        const auto before = commandsOf(1).size();
        EXPECT_EQ(client.query(std::string(triggers[k]) + ";:SYST:ERR?"), "0,\"No error\"");
        EXPECT_EQ(commandsSince(1, before), expected[k]);
    }
    EXPECT_EQ(client.query("*OPC?;:STAT:OPER:COND?"), "1;0");
    const auto ended = commandsOf(1).size();
    EXPECT_EQ(client.query("*TRG;:SYST:ERR?").substr(0, 5), "-211,");
    EXPECT_EQ(commandsSince(1, ended), std::vector<std::string>{});

    const auto rows = readLog(client);
    ASSERT_EQ(rows.size(), 3u);
    for (const LogRow& row : rows) EXPECT_EQ(row.dwellAsked, 0);

    // A continuous bus sweep starts its pass again after the last point.
    client.send("INIT:CONT ON");
    const auto again = commandsOf(1).size();
    for (int k = 0; k < 4; ++k) client.send("*TRG");
    EXPECT_EQ(client.query("SYST:ERR?"), "0,\"No error\"");
    EXPECT_EQ(commandsSince(1, again), (std::vector<std::string>{"L1", "F2100", "L2", "F2200", "L3",
                                                                 "F2300", "L1", "F2100"}));
    EXPECT_EQ(client.query("INIT:CONT OFF;:ABOR;*OPC?;:STAT:OPER:COND?"), "1;0");
}

// A trigger with nothing armed for it is recognised and ignored: no bus source, an armed
// source with no INIT, or a timed sweep running.
TEST_F(SweepSync, TriggerWithoutAnArmedSweepIsIgnored) {
    startServer();
    Client client(server->port());
    const std::string ignored =
        "-211,\"Trigger ignored;no sweep is armed for a bus trigger; TRIG:SOUR BUS and INIT arm "
        "one\"";
    EXPECT_EQ(client.query("*TRG;:SYST:ERR?"), ignored);
    EXPECT_EQ(client.query("*TRG;:SYST:ERR:COUN?"), "1");
    EXPECT_EQ(client.query("SYST:ERR?"), ignored);
    EXPECT_EQ(client.query("TRIG:SOUR BUS;*TRG;:SYST:ERR?"), ignored);
    client.send("TRIG:SOUR TIM;:LIST:FREQ 2.1 GHZ,2.2 GHZ;:LIST:DWEL 50 MS;:FREQ:MODE LIST;:INIT");
    EXPECT_EQ(client.query("*TRG;:SYST:ERR?"), ignored);
    // The source is the sweep's: it is not changed under a running one.
    EXPECT_EQ(client.query("TRIG:SOUR BUS;:SYST:ERR?").substr(0, 5), "-221,");
    EXPECT_EQ(client.query("*OPC?;:TRIG:SOUR?"), "1;TIM");
}

// The times of each logged step come from its own exchange: the simulated unit took the
// frequency command between the step's sent and replied moments; the wall clock is read there
// too; and the server's change stream carries the same times to its subscribers.
TEST_F(SweepSync, StepLogTimesBracketTheUnitsOwnAndReachSubscribers) {
    startServer();
    auto subscription = server->changes().subscribe([] {});
    Client client(server->port());
    client.send("LIST:FREQ 2.1 GHZ,2.2 GHZ,2.3 GHZ,2.4 GHZ;:SWE:DWEL 2 MS;:FREQ:MODE LIST");
    const auto wallBefore = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    EXPECT_EQ(client.query("INIT;*OPC?"), "1");
    const auto wallAfter = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    const auto rows = readLog(client);
    ASSERT_EQ(rows.size(), 4u);

    const auto unitLog = onUnits([](sim::SimHidPlatform& p) { return p.commandLog(); });
    std::vector<std::int64_t> taken;
    for (const auto& entry : unitLog) {
        if (entry.unit == 1 && entry.command.rfind("F2", 0) == 0 && entry.command != "F2000")
            taken.push_back(microsecondsOf(entry.at));
    }
    ASSERT_GE(taken.size(), 4u);
    taken.erase(taken.begin(), taken.end() - 4);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_LE(rows[k].sent, taken[k]);
        EXPECT_GE(rows[k].replied, taken[k]);
        EXPECT_LE(wallBefore, rows[k].sentWall);
        EXPECT_LE(rows[k].sentWall, rows[k].repliedWall);
        EXPECT_LE(rows[k].repliedWall, wallAfter);
    }

    std::vector<instrument::ChangeEvent> events;
    subscription->take(events);
    std::vector<instrument::ChangeEvent> steps;
    for (const auto& event : events) {
        if (event.what == instrument::Change::SweepStep) steps.push_back(event);
    }
    ASSERT_EQ(steps.size(), 4u);
    for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(steps[k].step);
        EXPECT_EQ(steps[k].unit, 1);
        EXPECT_EQ(steps[k].value, 2100.0 + 100.0 * static_cast<double>(k));
        EXPECT_EQ(steps[k].step->index, k);
        EXPECT_EQ(microsecondsOf(steps[k].step->sent), rows[k].sent);
        EXPECT_EQ(microsecondsOf(steps[k].step->replied), rows[k].replied);
    }
    EXPECT_EQ(events.front().what, instrument::Change::SweepState);
    EXPECT_EQ(events.back().what, instrument::Change::SweepState);
    EXPECT_EQ(events.back().value, 0.0);
}

// SWE:LOG? fits the answer limit, giving the newest steps; N asks for the last N.
TEST_F(SweepSync, StepLogIsBoundedAndCleared) {
    startServer();
    Client client(server->port());
    client.send("FREQ:STAR 2 GHZ;STOP 2.8 GHZ;STEP 1 MHZ;:SWE:DWEL 1 MS;:FREQ:MODE SWE");
    EXPECT_EQ(client.query("INIT;*OPC?;:SWE:LOG:COUN?"), "1;801");
    const std::string all = client.query("SWE:LOG?");
    EXPECT_LE(all.size(), 64u * 1024u);
    const auto newest = readLog(client);
    ASSERT_FALSE(newest.empty());
    EXPECT_LT(newest.size(), 801u);
    EXPECT_EQ(newest.back().index, 800u);
    const auto last = readLog(client, "SWE:LOG? 5");
    ASSERT_EQ(last.size(), 5u);
    EXPECT_EQ(last.front().index, 796u);
    EXPECT_EQ(last.back().hz, 2.8e9);
    EXPECT_EQ(client.query("SWE:LOG:CLE;:SWE:LOG:COUN?;:SWE:LOG?"), "0;0");
    EXPECT_EQ(client.query("SWE:LOG? 0;:SYST:ERR?").substr(0, 14), "9.91E37;-222,\"");
}

}  // namespace

// A step waiting in the unit's queue behind another client's exchange when ABORt comes: once
// ABORt (and *OPC? after it) is answered, no command of the sweep reaches the unit any more.
TEST_F(SweepSync, NothingOfAStoppedSweepReachesTheUnitAfterTheStopIsAnswered) {
    startServer();
    onUnits([](sim::SimHidPlatform& p) {
        p.setLatency(1, 15ms);
        return 0;
    });
    const auto frequencies = [this] {
        std::size_t count = 0;
        for (const auto& command : commandsOf(1)) count += command.starts_with("F") ? 1 : 0;
        return count;
    };
    for (int round = 0; round < 6; ++round) {
        Client sweeper(server->port());
        ASSERT_EQ(sweeper.query(":FREQ:STAR 2GHZ;STOP 3GHZ;STEP 1MHZ;:SWE:DWEL 0.001;"
                                ":FREQ:MODE SWE;:INIT:CONT ON;*OPC?"),
                  "1");
        std::atomic<bool> querying{true};
        std::thread other([&] {
            Client asker(server->port());
            while (querying) asker.query("DIAG:RAW? \"T\"");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + 7 * round));
        ASSERT_EQ(sweeper.query("INIT:CONT OFF;:ABOR;*OPC?"), "1");
        const std::size_t stopped = frequencies();
        std::this_thread::sleep_for(60ms);
        querying = false;
        other.join();
        EXPECT_EQ(frequencies(), stopped) << "round " << round;
    }
}
