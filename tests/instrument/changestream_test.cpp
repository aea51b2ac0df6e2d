// Faces that follow the units hear every change in order, and one that stops listening costs
// a bounded amount whatever happens meanwhile.
#include "instrument/changestream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace {

using instrument::Change;
using instrument::ChangeEvent;
using instrument::ChangeStream;

ChangeEvent event(int unit, Change what, double value) {
    ChangeEvent e;
    e.unit = unit;
    e.what = what;
    e.value = value;
    return e;
}

TEST(ChangeStream, SubscribersHearEveryChangeInOrderUntilTheyLetGo) {
    ChangeStream stream;
    int wakes = 0;
    auto first = stream.subscribe([&] { ++wakes; });
    auto second = stream.subscribe({});
    stream.publish(event(1, Change::Frequency, 2000.0));
    stream.publish(event(2, Change::Output, 1.0));
    EXPECT_EQ(wakes, 1);  // once for the queue that was empty, not once an event

    std::vector<ChangeEvent> heard;
    EXPECT_EQ(first->take(heard), 0u);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].sequence, 1u);
    EXPECT_EQ(heard[1].sequence, 2u);
    EXPECT_EQ(heard[1].unit, 2);
    EXPECT_EQ(second->waiting(), 2u);

    second.reset();
    EXPECT_EQ(stream.subscribers(), 1u);
    stream.publish(event(1, Change::Frequency, 2100.0));
    EXPECT_EQ(wakes, 2);
}

// A browser tab that stalls while 32 units sweep for hours holds the latest state of each unit
// and kind, and learns how much it missed.
TEST(ChangeStream, StalledSubscriberKeepsTheLatestOfEachUnitAndKind) {
    ChangeStream stream;
    auto stalled = stream.subscribe({}, 64);
    std::map<std::pair<int, Change>, double> expected;
    for (int k = 0; k < 100000; ++k) {
        const int unit = 1 + k % 32;
        const Change what = (k / 32) % 2 ? Change::SweepStep : Change::Frequency;
        stream.publish(event(unit, what, k));
        expected[{unit, what}] = k;
    }
    EXPECT_LE(stalled->waiting(), 64u);
    std::vector<ChangeEvent> heard;
    const auto lost = stalled->take(heard);
    EXPECT_EQ(lost + heard.size(), 100000u);
    std::map<std::pair<int, Change>, double> latest;
    for (const auto& e : heard) latest[{e.unit, e.what}] = e.value;
    EXPECT_EQ(latest, expected);
    for (std::size_t k = 1; k < heard.size(); ++k) {
        EXPECT_LT(heard[k - 1].sequence, heard[k].sequence);
    }
}

TEST(ChangeStream, EventsFromManyThreadsArriveInSequenceOrder) {
    ChangeStream stream;
    auto listener = stream.subscribe({}, 1 << 20);
    std::atomic<bool> done = false;
    std::vector<ChangeEvent> heard;
    std::thread taker([&] {
        while (!done) listener->take(heard);
        listener->take(heard);
    });
    std::vector<std::thread> units;
    for (int unit = 1; unit <= 4; ++unit) {
        units.emplace_back([&stream, unit] {
            for (int k = 0; k < 20000; ++k) stream.publish(event(unit, Change::SweepStep, k));
        });
    }
    for (auto& t : units) t.join();
    done = true;
    taker.join();
    ASSERT_EQ(heard.size(), 80000u);
    for (std::size_t k = 0; k < heard.size(); ++k) ASSERT_EQ(heard[k].sequence, k + 1);
}

}  // namespace
