#include "forms/qteventpump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace forms {

QtEventPump::Clock::time_point QtEventPump::now() const {
    return Clock::now();
}

void QtEventPump::processPendingEvents() {
    QCoreApplication::processEvents();
}

void QtEventPump::waitForEventsUntil(Clock::time_point deadline) {
    using namespace std::chrono;
    const auto left = ceil<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds::zero()) {
        QCoreApplication::processEvents();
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
