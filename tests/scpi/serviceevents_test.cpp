// What a face that follows the units hears when SCPI clients change and read them: every change
// goes through the unit's service, which publishes it once, whichever command made it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "instrument/changestream.h"
#include "serverfixture.h"

namespace {

using instrument::Change;
using Heard = std::vector<std::pair<Change, double>>;

class ServiceEvents : public ServerFixture {
  protected:
    void SetUp() override {
        startServer();
        subscription = server->changes().subscribe({});
    }

    // What the subscriber heard since the last call, the sweep's own events left out.
    Heard heard() {
        std::vector<instrument::ChangeEvent> events;
        subscription->take(events);
        Heard changes;
        for (const auto& event : events) {
            if (event.unit == 1 && event.what != Change::SweepStep &&
                event.what != Change::SweepState)
                changes.emplace_back(event.what, event.value);
        }
        return changes;
    }

    std::shared_ptr<instrument::ChangeStream::Subscription> subscription;
};

TEST_F(ServiceEvents, EachCommandThatChangesOrFindsAChangeIsHeardOnce) {
    Client client(server->port());
    struct Case {
        std::string line;  // a line that asks nothing is followed by *OPC?
        Heard heard;
    };
    const Case cases[] = {
        {":FREQ 3GHZ", {{Change::Frequency, 3000.0}}},
        {":FREQ 3000MHZ", {}},
        {":FREQ 30GHZ", {}},  // refused, nothing sent
        {"DIAG:RAW \"f4000\"", {{Change::Frequency, 4000.0}}},
        {"DIAG:RAW? \"F4500\"", {{Change::Frequency, 4500.0}}},
        {"DIAG:RAW? \"F99999\"", {}},  // the unit answers ERR and keeps its frequency
        {":FREQ?", {}},
        {":POW -3", {{Change::Level, -3.0}}},
        {"DIAG:RAW \"L-3\"", {}},
        {":OUTP OFF", {{Change::Output, 0.0}}},
        {"DIAG:RAW \"poweron\"", {{Change::Output, 1.0}}},
        {":OUTP ON", {}},
        // A recalled memory sets the frequency without saying to what: the next setting is news
        // even when it is the one known before.
        {"DIAG:RAW \"MR0\"", {}},
        {"DIAG:RAW \"F4500\"", {{Change::Frequency, 4500.0}}},
        {"DIAG:TEMP?", {{Change::Temperature, 35.2}}},
        {"DIAG:TEMP?", {}},
        {"STAT:QUES:COND?", {{Change::Lock, 1.0}}},
        {"STAT:QUES:COND?", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const bool asks = c.line.find('?') != std::string::npos;
        const std::string answer = client.query(asks ? c.line : c.line + ";*OPC?");
        EXPECT_NE(answer, "<no answer>");
        EXPECT_EQ(heard(), c.heard);
    }
    onUnits([](sim::SimHidPlatform& p) {
        p.unit(1).setStatus("01000010");
        return 0;
    });
    client.query("STAT:QUES:COND?");
    EXPECT_EQ(heard(), (Heard{{Change::Lock, 0.0}}));
    EXPECT_EQ(client.query("SYST:ERR?").substr(0, 5), "-222,");
}

// The unit pulled out and put back: the discovery that finds it gone, and the one that finds it
// back, are each heard once however often the clients ask meanwhile.
TEST_F(ServiceEvents, AUnitGoneAndBackIsHeardOnceEach) {
    Client client(server->port());
    auto until = [&](Change what, double value) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        Heard all;
        while (std::chrono::steady_clock::now() < limit) {
            client.query(":FREQ?");
            const Heard now = heard();
            all.insert(all.end(), now.begin(), now.end());
            for (const auto& [change, v] : now) {
                if (change == what && v == value) return all;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return all;
    };
    unplug(1);
    EXPECT_EQ(until(Change::Presence, 0.0), (Heard{{Change::Presence, 0.0}}));
    plugBack(1);
    EXPECT_EQ(until(Change::Presence, 1.0), (Heard{{Change::Presence, 1.0}}));
}

}  // namespace
