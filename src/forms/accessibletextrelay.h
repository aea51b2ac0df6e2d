#pragma once

#include <QAccessible>
#include <QObject>
#include <QPointer>
#include <QString>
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
class AccessibleTextRelay : public QObject {
  public:
    using Delivery = std::function<void(QAccessibleEvent&)>;

    // Routes the application's accessibility notifications through one relay that delivers to
    // the platform's bridge (once; later calls do nothing).
    static void install();

    // A relay that delivers what it handles with deliver.
    explicit AccessibleTextRelay(Delivery deliver, QObject* parent = nullptr);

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

    Delivery m_deliver;
    std::vector<Held> m_held;
    bool m_flushPosted = false;
};

}  // namespace forms
