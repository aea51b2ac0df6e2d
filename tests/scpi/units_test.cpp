#include <gtest/gtest.h>

#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "instrument/linkthread.h"
#include "serverfixture.h"
#include "sim/simhidplatform.h"

using namespace std::chrono_literals;

namespace {

// Units that answer as full-speed units do, each sweeping the way a load test drives them.
class ParallelUnits : public ServerFixture {
  protected:
    void startUnits(int units, std::chrono::microseconds latency) {
        startServer(units);
        onUnits([units, latency](sim::SimHidPlatform& p) {
            for (int k = 1; k <= units; ++k) p.setLatency(k, latency);
            return 0;
        });
    }

    // The bus's own record, read while the units run (the sweeps would hold a job that waits
    // for a moment without exchanges).
    int stepsOf(int unit) {
        int steps = 0;
        for (const auto& entry : platform.commandLog()) {
            if (entry.unit == unit && entry.command.starts_with("F")) ++steps;
        }
        return steps;
    }

    static std::string sweepAt20Ms(int unit) {
        return "INST:NSEL " + std::to_string(unit) +
               ";:FREQ:MODE SWE;:SWE:DWEL 20 MS;:INIT:CONT ON";
    }
};

TEST_F(ParallelUnits, ThirtyTwoSweepingUnitsAllStepAndANewClientIsAnswered) {
    constexpr int kUnits = 32;
    startUnits(kUnits, 1ms);
    Client setup(server->port());
    for (int k = 1; k <= kUnits; ++k) setup.send(sweepAt20Ms(k));
    setup.send("INST:NSEL " + std::to_string(kUnits) + ";:INIT:CONT?");
    EXPECT_EQ(setup.receive(5000ms), "1");
    std::this_thread::sleep_for(300ms);

    Client late(server->port());
    late.send("*IDN?");
    EXPECT_EQ(late.receive(5000ms), "QUOR,QUOR-2-20,4711,V2.14 2019-03-07");
    std::this_thread::sleep_for(300ms);
    for (int k = 1; k <= kUnits; ++k) EXPECT_GE(stepsOf(k), 3) << "unit " << k;
    setup.send("INST:NSEL 1;:INIT:CONT OFF;:ABOR;*OPC?");
    EXPECT_EQ(setup.receive(5000ms), "1");
}

// A discovery closes and reopens every unit's device: it waits for the steps in flight and holds
// the next ones, and every sweep goes on after it without a missed step.
TEST_F(ParallelUnits, DiscoveriesAmongSweepingUnitsLeaveEverySweepRunning) {
    constexpr int kUnits = 8;
    startUnits(kUnits, 1ms);
    Client client(server->port());
    for (int k = 1; k <= kUnits; ++k) client.send(sweepAt20Ms(k));
    ASSERT_EQ(client.query("INIT:CONT?"), "1");
    for (int round = 0; round < 5; ++round) {
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(link->asyncRediscover(asio::use_future).get(), static_cast<std::size_t>(kUnits));
    }
    std::vector<int> before;
    for (int k = 1; k <= kUnits; ++k) before.push_back(stepsOf(k));
    std::this_thread::sleep_for(200ms);
    for (int k = 1; k <= kUnits; ++k) {
        EXPECT_GT(stepsOf(k), before[static_cast<std::size_t>(k - 1)]) << "unit " << k;
        EXPECT_EQ(client.query("INST:NSEL " + std::to_string(k) + ";:INIT:CONT?;:SYST:ERR?"),
                  "1;0,\"No error\"")
            << "unit " << k;
    }
    EXPECT_FALSE(logHas("sweep ended"));
}

// While one unit waits out its reply limit, the other's sweep goes on stepping.
TEST_F(ParallelUnits, ASilentUnitDoesNotHoldUpAnotherUnitsSweep) {
    startUnits(2, 1ms);
    Client sweeper(server->port());
    sweeper.send(sweepAt20Ms(1) + ";:INIT:CONT?");
    ASSERT_EQ(sweeper.receive(), "1");
    onUnits([](sim::SimHidPlatform& p) {
        p.setNeverAnswers(2, true);
        return 0;
    });
    const int before = stepsOf(1);
    Client asker(server->port());
    asker.send("INST:NSEL 2;:FREQ?");
    EXPECT_EQ(asker.receive(5000ms), "9.91E37");
    const int during = stepsOf(1) - before;
    // The silent unit's reply limit is a second, the sweep's dwell 20 ms.
    EXPECT_GE(during, 5) << "unit 1 stepped " << during << " times while unit 2 was asked";
    EXPECT_EQ(asker.query("SYST:ERR?"), "-240,\"Hardware error;unit 2 did not answer\"");
}

// The unit behind a number is swapped while away (same serial, another model and firmware);
// the discovery that finds it again renews what *IDN? answers, which asks the unit nothing.
TEST_F(ParallelUnits, IdentityAfterASwapComesFromTheDiscoveryWithoutAnExchange) {
    startUnits(1, 0us);
    Client client(server->port());
    EXPECT_EQ(client.query("*IDN?;:FREQ:STAR?"), "QUOR,QUOR-2-20,4711,V2.14 2019-03-07;2E+09");
    onUnits([](sim::SimHidPlatform& p) {
        p.unplug(1);
        p.unit(1).setLocation(0, "VELD-0.5-6");
        p.unit(1).setLocation(12, "V3.0 2026-11-30");
        p.unit(1).setLocation(3, "500.000");
        p.plugBack(1);
        return 0;
    });
    EXPECT_EQ(client.query("INST:REFR;*OPC?"), "1");
    onUnits([](sim::SimHidPlatform& p) {
        p.clearCommandLog();
        return 0;
    });
    EXPECT_EQ(client.query("*IDN?"), "VELD,VELD-0.5-6,4711,V3.0 2026-11-30");
    EXPECT_EQ(client.query("*IDN?;*IDN?"),
              "VELD,VELD-0.5-6,4711,V3.0 2026-11-30;VELD,VELD-0.5-6,4711,V3.0 2026-11-30");
    EXPECT_EQ(commandsOf(1), std::vector<std::string>{});
    // The range the unit swapped in gives, not the one before's.
    EXPECT_EQ(client.query("FREQ:STAR?;:SYST:ERR?"), "5E+08;0,\"No error\"");
}

// Clients asking a gone unit at once look for the units at most once a second between them.
TEST_F(ParallelUnits, AGoneUnitAskedByManyClientsIsLookedForAtMostOnceASecond) {
    startUnits(2, 0us);
    unplug(2);
    const auto before = link->discoveries();
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::thread> askers;
    std::vector<int> unanswered(4, 0);
    for (int& missed : unanswered) {
        askers.emplace_back([this, began, &missed] {
            Client client(server->port());
            while (std::chrono::steady_clock::now() - began < 1500ms) {
                if (client.query("INST:NSEL 2;:FREQ?") != "9.91E37") ++missed;
            }
        });
    }
    for (auto& asker : askers) asker.join();
    const auto elapsed = std::chrono::steady_clock::now() - began;
    const auto allowed = 1 + std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    EXPECT_LE(static_cast<long long>(link->discoveries() - before), allowed);
    EXPECT_GE(link->discoveries() - before, 1u);
    EXPECT_EQ(unanswered, std::vector<int>(4, 0));
}

// A device that reports a new serial at every discovery is a new unit each time, and the one
// before is gone: at most kMaxGoneUnits of those are remembered, the oldest forgotten first.
TEST(UnitTable, ANewSerialAtEveryDiscoveryKeepsTheTableBounded) {
    sim::SimHidPlatform platform;
    platform.setDefaultLatency(0us);
    platform.addUnit({});
    instrument::LinkThread link(platform);
    constexpr int kRounds = 100;
    for (int round = 1; round <= kRounds; ++round) {
        link.post([&platform, round](usb::UsbLink&) {
            platform.unit(1).setLocation(1, "S" + std::to_string(round));
        });
        link.asyncRediscover(asio::use_future).get();
    }
    const auto units = link.units();
    ASSERT_EQ(units.size(), instrument::LinkThread::kMaxGoneUnits + 1);
    std::set<int> numbers;
    std::set<std::string> serials;
    for (const auto& u : units) {
        EXPECT_GE(u.number, 1);
        EXPECT_LE(u.number, instrument::LinkThread::kMaxNumber);
        numbers.insert(u.number);
        serials.insert(u.serial);
        EXPECT_EQ(u.present, u.serial == "S" + std::to_string(kRounds)) << u.serial;
    }
    EXPECT_EQ(numbers.size(), units.size()) << "a number given twice";
    // The most recent serials are the ones remembered.
    for (int round = kRounds - static_cast<int>(instrument::LinkThread::kMaxGoneUnits);
         round <= kRounds; ++round) {
        EXPECT_EQ(serials.count("S" + std::to_string(round)), 1u) << round;
    }
}

// The server follows the table: a forgotten unit's number is vacant, then serves the unit that
// gets it, with nothing of the ones before (each set its own Start).
TEST_F(ParallelUnits, TheServersUnitsStayBoundedAndAReusedNumberServesItsNewUnit) {
    startUnits(1, 0us);
    Client client(server->port());
    constexpr int kRounds = 70;
    for (int round = 1; round <= kRounds; ++round) {
        onUnits([round](sim::SimHidPlatform& p) {
            p.unit(1).setLocation(1, "S" + std::to_string(round));
            return 0;
        });
        link->asyncRediscover(asio::use_future).get();
        if (round == kRounds) break;
        const std::string name = "\"S" + std::to_string(round) + "\"";
        ASSERT_EQ(client.query("INST:SEL " + name + ";:FREQ:STAR 3 GHZ;:SYST:ERR?"),
                  "0,\"No error\"")
            << round;
    }
    const std::string present = client.query("INST:CAT:FULL?");
    EXPECT_EQ(present.rfind("\"S70\",", 0), 0u) << present;
    const int number = std::stoi(present.substr(present.find(',') + 1));
    EXPECT_LE(number, instrument::LinkThread::kMaxNumber);
    std::promise<std::size_t> count;
    asio::post(io, [&] { count.set_value(server->instruments().size()); });
    EXPECT_LE(count.get_future().get(),
              static_cast<std::size_t>(instrument::LinkThread::kMaxNumber));
    EXPECT_EQ(client.query("INST:NSEL " + std::to_string(number) + ";:FREQ:STAR?;*IDN?"),
              "2E+09;QUOR,QUOR-2-20,S70,V2.14 2019-03-07");
}

}  // namespace
