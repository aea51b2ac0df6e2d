#include "forms/accessibletextrelay.h"

#include <QCoreApplication>
#include <utility>

#include "forms/fieldedit.h"

namespace forms {

namespace {

QAccessible::UpdateHandler& previousHandler() {
    static QAccessible::UpdateHandler handler = nullptr;
    return handler;
}

QPointer<AccessibleTextRelay>& applicationRelay() {
    static QPointer<AccessibleTextRelay> relay;
    return relay;
}

}  // namespace

void AccessibleTextRelay::install() {
    if (!applicationRelay().isNull() || qApp == nullptr) return;
    // Owned by the application; a later application gets its own.
    applicationRelay() = new AccessibleTextRelay(&AccessibleTextRelay::deliverToPlatform, qApp);
    static const bool installed = [] {
        previousHandler() = QAccessible::installUpdateHandler(&AccessibleTextRelay::handleUpdate);
        return true;
    }();
    (void)installed;
}

AccessibleTextRelay::AccessibleTextRelay(Delivery deliver, QObject* parent,
                                         std::chrono::milliseconds interval)
    : QObject(parent), m_deliver(std::move(deliver)), m_interval(interval) {
    m_intervalEnd.setSingleShot(true);
    QObject::connect(&m_intervalEnd, &QTimer::timeout, this, &AccessibleTextRelay::flush);
}

// Qt calls this only while a client listens, so nothing changes for a window nobody reads.
void AccessibleTextRelay::handleUpdate(QAccessibleEvent* event) {
    if (AccessibleTextRelay* relay = applicationRelay().data())
        relay->handle(*event);
    else
        deliverToPlatform(*event);
}

void AccessibleTextRelay::deliverToPlatform(QAccessibleEvent& event) {
    // Qt hands a notification to the platform when no handler is installed: for this one
    // delivery the handler found at installation (normally none) takes the relay's place.
    QAccessible::installUpdateHandler(previousHandler());
    QAccessible::updateAccessibility(&event);
    QAccessible::installUpdateHandler(&AccessibleTextRelay::handleUpdate);
}

bool AccessibleTextRelay::holds(const QAccessibleEvent& event) const {
    return event.type() == QAccessible::TextUpdated &&
           qobject_cast<const FieldEdit*>(event.object()) != nullptr;
}

void AccessibleTextRelay::handle(QAccessibleEvent& event) {
    if (holds(event)) {
        hold(static_cast<const QAccessibleTextUpdateEvent&>(event));
        return;
    }
    flush();
    m_deliver(event);
}

void AccessibleTextRelay::hold(const QAccessibleTextUpdateEvent& event) {
    // The box's whole text replaced again: one change from the first text to the newest. Boxes
    // are independent, so a box's change may join its own earlier one past another box's.
    for (auto last = m_held.rbegin(); last != m_held.rend(); ++last) {
        if (last->object != event.object()) continue;
        if (last->position == 0 && event.changePosition() == 0 &&
            last->inserted == event.textRemoved()) {
            last->inserted = event.textInserted();
            last->cursor = event.cursorPosition();
            return;
        }
        break;
    }
    m_held.push_back({event.object(), event.changePosition(), event.textRemoved(),
                      event.textInserted(), event.cursorPosition()});
    scheduleFlush();
}

void AccessibleTextRelay::scheduleFlush() {
    if (m_flushPosted || m_intervalEnd.isActive()) return;
    const auto due = m_lastTextDelivery + m_interval;
    const auto now = Clock::now();
    if (m_lastTextDelivery == Clock::time_point{} || now >= due) {
        m_flushPosted = true;
        QMetaObject::invokeMethod(this, &AccessibleTextRelay::flush, Qt::QueuedConnection);
        return;
    }
    using namespace std::chrono;
    m_intervalEnd.start(ceil<milliseconds>(due - now));
}

void AccessibleTextRelay::flush() {
    m_flushPosted = false;
    m_intervalEnd.stop();
    std::vector<Held> held;
    held.swap(m_held);
    if (!held.empty()) m_lastTextDelivery = Clock::now();
    for (const Held& change : held) {
        if (change.object.isNull()) continue;  // the box is gone, and with it what changed
        QAccessibleTextUpdateEvent event(change.object.data(), change.position, change.removed,
                                         change.inserted);
        event.setCursorPosition(change.cursor);
        m_deliver(event);
    }
}

}  // namespace forms
