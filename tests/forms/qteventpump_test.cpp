// Waiting in the window's event loop: a dwell ends on its deadline with one wake-up, and events
// that come before it are handled meanwhile.
#include "forms/qteventpump.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>

namespace forms::test {
namespace {

using namespace std::chrono_literals;
using Wake = QtEventPump::DeadlineWake;

// Both ways of waking at the deadline: the kernel timer (Linux) and the dispatcher's timer that
// other systems use, which Linux runs as well.
class QtEventPumpTest : public ::testing::TestWithParam<Wake> {};

TEST_P(QtEventPumpTest, AQuietWaitEndsAtItsDeadlineWithOneWakeUp) {
    QtEventPump pump(GetParam());
    QCoreApplication::processEvents();
    for (const auto dwell : {3ms, 20ms}) {
        const auto deadline = pump.now() + dwell;
        int wakeUps = 0;
        while (pump.now() < deadline) {
            pump.waitForEventsUntil(deadline);
            ++wakeUps;
        }
        EXPECT_GE(pump.now(), deadline);
#ifdef __linux__
        EXPECT_EQ(wakeUps, 1) << "dwell " << dwell.count() << " ms";
#endif
    }
}

TEST_P(QtEventPumpTest, EventsBeforeTheDeadlineAreHandledAndALaterWaitIsNotCutShort) {
    QtEventPump pump(GetParam());
    bool handled = false;
    QTimer::singleShot(2ms, [&handled] { handled = true; });
    const auto deadline = pump.now() + 1s;
    while (!handled && pump.now() < deadline) pump.waitForEventsUntil(deadline);
    EXPECT_TRUE(handled);
    EXPECT_LT(pump.now(), deadline) << "the wait returned for the event, not at the deadline";
    // The timer still set for the first deadline must not end a wait for a later one early, nor
    // may the pump's own early wake-up end a wait.
    const auto first = pump.now() + 5ms;
    pump.waitForEventsUntil(first);
    while (pump.now() < first) pump.waitForEventsUntil(first);
    const auto later = pump.now() + 10ms;
    pump.waitForEventsUntil(later);
    EXPECT_GE(pump.now(), later);
}

INSTANTIATE_TEST_SUITE_P(Wakes, QtEventPumpTest,
                         ::testing::Values(Wake::KernelTimerWhereAvailable, Wake::DispatcherTimer),
                         [](const auto& info) {
                             return info.param == Wake::DispatcherTimer ? "DispatcherTimer"
                                                                        : "KernelTimer";
                         });

}  // namespace
}  // namespace forms::test
