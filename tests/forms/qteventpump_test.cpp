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

TEST(QtEventPump, AQuietWaitEndsAtItsDeadlineWithOneWakeUp) {
    QtEventPump pump;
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

TEST(QtEventPump, EventsBeforeTheDeadlineAreHandledAndALaterWaitIsNotCutShort) {
    QtEventPump pump;
    bool handled = false;
    QTimer::singleShot(2ms, [&handled] { handled = true; });
    const auto deadline = pump.now() + 1s;
    while (!handled && pump.now() < deadline) pump.waitForEventsUntil(deadline);
    EXPECT_TRUE(handled);
    EXPECT_LT(pump.now(), deadline) << "the wait returned for the event, not at the deadline";
    // The timer still set for the first deadline must not end a wait for a later one early.
    const auto first = pump.now() + 5ms;
    pump.waitForEventsUntil(first);
    while (pump.now() < first) pump.waitForEventsUntil(first);
    const auto later = pump.now() + 10ms;
    pump.waitForEventsUntil(later);
    EXPECT_GE(pump.now(), later);
}

}  // namespace
}  // namespace forms::test
