// How many lines a flooding client gets into the log, on a clock that moves only when told.
#include "core/peerratelimiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sim/fakeclock.h"

namespace {

using namespace std::chrono_literals;
using core::PeerRateLimiter;

constexpr PeerRateLimiter::Rate kRate{
    .linesPerSecond = 4, .burst = 10, .quiet = 1000ms, .maxPeers = 3};

int admitted(PeerRateLimiter& limiter, const std::string& peer, int lines) {
    int passed = 0;
    for (int k = 0; k < lines; ++k) passed += limiter.admit(peer) ? 1 : 0;
    return passed;
}

class PeerRateLimiterTest : public ::testing::Test {
  protected:
    sim::FakeClock clock;
    PeerRateLimiter limiter{clock, kRate};
};

TEST_F(PeerRateLimiterTest, AFloodGetsItsBurstThenItsRateAndOneCountWhenItQuiets) {
    EXPECT_EQ(admitted(limiter, "10.0.0.1", 1000), 10);
    EXPECT_TRUE(limiter.takeDue().empty()) << "told while the flood goes on";
    clock.advance(500ms);  // two lines' worth
    EXPECT_EQ(admitted(limiter, "10.0.0.1", 1000), 2);
    clock.advance(999ms);
    EXPECT_TRUE(limiter.takeDue().empty());
    clock.advance(1ms);
    const auto due = limiter.takeDue();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].peer, "10.0.0.1");
    EXPECT_EQ(due[0].lines, 1988u);
    EXPECT_TRUE(limiter.takeDue().empty()) << "a count is told once";
}

TEST_F(PeerRateLimiterTest, EachPeerHasItsOwnBurst) {
    EXPECT_EQ(admitted(limiter, "10.0.0.1", 50), 10);
    EXPECT_EQ(admitted(limiter, "10.0.0.2", 50), 10);
    clock.advance(2s);
    const auto due = limiter.takeDue();
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].lines + due[1].lines, 80u);
}

TEST_F(PeerRateLimiterTest, AFloodThatNeverQuietsIsStillToldNowAndThen) {
    int told = 0;
    std::uint64_t dropped = 0;
    for (int step = 0; step < 250; ++step) {  // 25 s, a line every 100 ms: above the rate
        clock.advance(100ms);
        admitted(limiter, "10.0.0.1", 10);
        for (const auto& d : limiter.takeDue()) {
            ++told;
            dropped += d.lines;
        }
    }
    EXPECT_GE(told, 2);
    EXPECT_LE(told, 3);
    EXPECT_GT(dropped, 0u);
}

TEST_F(PeerRateLimiterTest, PeersBeyondTheMostShareOneCount) {
    for (int k = 0; k < 3; ++k) admitted(limiter, "10.0.0." + std::to_string(k), 20);
    // Every known peer has drops untold: none can be forgotten, so the new ones share a count.
    int passed = 0;
    for (int k = 3; k < 100; ++k) passed += admitted(limiter, "10.0.1." + std::to_string(k), 1);
    EXPECT_EQ(passed, 10);
    EXPECT_LE(limiter.peers(), 4u);
    clock.advance(2s);
    bool others = false;
    for (const auto& d : limiter.takeDue())
        others = others || d.peer == PeerRateLimiter::kOtherPeers;
    EXPECT_TRUE(others);
    // Once told and refilled, the known peers make room again.
    EXPECT_TRUE(limiter.admit("10.0.2.1"));
    EXPECT_LE(limiter.peers(), 4u);
}

}  // namespace
