#include "forms/qteventpump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <thread>

namespace forms {

QtEventPump::Clock::time_point QtEventPump::now() const {
    return Clock::now();
}

void QtEventPump::processPendingEvents() {
    QCoreApplication::processEvents();
}

void QtEventPump::waitForEventsUntil(Clock::time_point deadline) {
    using namespace std::chrono;
    const auto left = floor<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds::zero()) {
        // Qt's timers count whole milliseconds: the last fraction is slept here, after what is
        // pending has been handled, so a dwell ends within a fraction of a millisecond of its time.
        QCoreApplication::processEvents();
        std::this_thread::sleep_until(deadline);
        return;
    }
    // The timer only wakes the dispatcher; its own event is all that handling it needs to do.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(static_cast<int>(std::min<milliseconds::rep>(left.count(), 24L * 3600 * 1000)));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace forms
