#pragma once

#include <QAccessible>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <vector>

namespace forms {

// Holds back the text-change notifications of the window's text boxes (FieldEdit) for
// accessibility clients and hands them on when the event loop next runs. A sweep step writes
// the current frequency into its field and then its command to the unit; building and sending
// the notification, and the calls a screen reader makes back to read the new text, would
// otherwise come between the two. The client learns of the change a moment later, with the same
// text. Every other notification goes on at once, after the held ones, so the order stays as it
// was. Changes of one box that follow each other before delivery go out as one change from the
// first text to the last.
//
// A box whose text changes faster than anyone can listen, as the current frequency does in a
// sweep at 20 ms a step, is announced at most once per kNoticeInterval: a change within that
// time of the last delivery is held until it has passed and goes out merged with those after it.
// Each notice makes a screen reader call back several times to read the text, and at every step
// those calls took the sweep's thread from its timing. What a client reads is always the box's
// text of the moment; only the notices are fewer.
class AccessibleTextRelay : public QObject {
  public:
    using Delivery = std::function<void(QAccessibleEvent&)>;
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kNoticeInterval{100};

    // Routes the application's accessibility notifications through one relay that delivers to
    // the platform's bridge (once; later calls do nothing).
    static void install();

    // A relay that delivers what it handles with deliver.
    explicit AccessibleTextRelay(Delivery deliver, QObject* parent = nullptr,
                                 std::chrono::milliseconds interval = kNoticeInterval);

    // Holds event or delivers it (with what is held before it).
    void handle(QAccessibleEvent& event);

    // Delivers what is held now.
    void flush();

  private:
    struct Held {
        QPointer<QObject> object;
        int position = 0;
        QString removed;
        QString inserted;
        int cursor = 0;
    };

    static void handleUpdate(QAccessibleEvent* event);
    static void deliverToPlatform(QAccessibleEvent& event);
    bool holds(const QAccessibleEvent& event) const;
    void hold(const QAccessibleTextUpdateEvent& event);

    void scheduleFlush();

    Delivery m_deliver;
    std::chrono::milliseconds m_interval;
    std::vector<Held> m_held;
    bool m_flushPosted = false;
    QTimer m_intervalEnd;
    Clock::time_point m_lastTextDelivery{};  // of a held text change
};

}  // namespace forms
