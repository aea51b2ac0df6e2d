// A unit's sweep that goes while its work is under way (its unit forgotten, the server torn
// down): the replies still owed by the link, its timer and the coroutines waiting for it must
// end without touching it. Run under AddressSanitizer (the asan preset) to see any that does.
#include "instrument/unitsweep.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <memory>

#include "instrument/linkthread.h"
#include "sim/simhidplatform.h"
#include "sweep/sweepplan.h"

namespace {

using namespace std::chrono_literals;

class UnitSweepTeardown : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        platform.addUnit({});
        // Replies slow enough that some are still owed when the sweep goes.
        platform.setLatency(1, 2ms);
        link = std::make_unique<instrument::LinkThread>(platform);
    }

    sim::SimHidPlatform platform;
    asio::io_context io;
    std::unique_ptr<instrument::LinkThread> link;
};

TEST_P(UnitSweepTeardown, WorkOutlivingTheSweepEndsWithoutTouchingIt) {
    const bool triggered = GetParam();
    auto sweep = std::make_unique<instrument::UnitSweep>(io.get_executor(), *link, 1);
    auto plan = sweep::SweepPlan::grid(2000.0, 3000.0, 10.0);
    if (triggered) {
        ASSERT_TRUE(sweep->arm(std::move(plan), true));
    } else {
        ASSERT_TRUE(sweep->start(std::move(plan), 1ms, true, 2000.0));
    }
    int ended = 0;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await sweep->waitUntilEnded();
            ++ended;
        },
        asio::detached);
    if (triggered) {
        const auto first = sweep->trigger();
        const auto second = sweep->trigger();
        ASSERT_TRUE(first && second);
        asio::co_spawn(
            io,
            [&, ticket = *second]() -> asio::awaitable<void> {
                co_await sweep->waitForTrigger(ticket);
                ++ended;
            },
            asio::detached);
    }
    io.run_for(20ms);
    EXPECT_TRUE(sweep->running());
    sweep.reset();
    // The waits end, the owed replies come and go, and nothing of the sweep is read.
    io.run_for(50ms);
    EXPECT_EQ(ended, triggered ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(TimedAndTriggered, UnitSweepTeardown, ::testing::Bool());

}  // namespace
