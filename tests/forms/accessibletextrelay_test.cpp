// Text-change notifications of the text boxes reach accessibility clients from the event loop,
// in their order, with the texts the boxes hold.
#include "forms/accessibletextrelay.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "forms/fieldedit.h"

namespace forms::test {
namespace {

// Copies taken during delivery, because the event is only lent for the call. Both texts stay empty
// for anything but a text update.
struct Delivered {
    QObject* object;
    QAccessible::Event type;
    QString removed;
    QString inserted;
    bool operator==(const Delivered&) const = default;
};

// googletest finds this function by its name and uses it when a comparison fails. It reads the
// object's name, so the object must still exist then.
void PrintTo(const Delivered& d, std::ostream* out) {
    *out << d.object->objectName().toStdString() << " " << d.type << " '" << d.removed.toStdString()
         << "' -> '" << d.inserted.toStdString() << "'";
}

// The order of the members matters: record exists before the relay built from it, and on the way
// out window goes first with the boxes it owns, while the relay and the list are still there.
struct TextRelay : ::testing::Test {
    std::vector<Delivered> delivered;
    AccessibleTextRelay::Delivery record = [this](QAccessibleEvent& event) {
        Delivered d{event.object(), event.type(), {}, {}};
        if (event.type() == QAccessible::TextUpdated) {
            // The cast itself checks nothing, so the event type has to be tested first.
            const auto& update = static_cast<QAccessibleTextUpdateEvent&>(event);
            d.removed = update.textRemoved();
            d.inserted = update.textInserted();
        }
        delivered.push_back(d);
    };
    AccessibleTextRelay relay{record};
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // window owns the boxes as their Qt parent. Deleting one early takes it off the window, so it
    // is not deleted twice.
    FieldEdit* field = new FieldEdit(window.get());
    FieldEdit* other = new FieldEdit(window.get());
    QLabel* label = new QLabel(window.get());

    TextRelay() {
        field->setObjectName(QStringLiteral("field"));
        other->setObjectName(QStringLiteral("other"));
        label->setObjectName(QStringLiteral("label"));
    }

    void update(QObject* object, const char* from, const char* to) {
        update(relay, object, from, to);
    }

    // The event is gone when this returns, so a relay that delivers later must have kept the
    // object and both texts by itself.
    static void update(AccessibleTextRelay& to, QObject* object, const char* from,
                       const char* text) {
        QAccessibleTextUpdateEvent event(object, 0, QString::fromLatin1(from),
                                         QString::fromLatin1(text));
        to.handle(event);
    }
};

TEST_F(TextRelay, AFieldsTextChangeArrivesWhenTheEventLoopRunsCoalescedPerField) {
    // The second change begins with the text the first one left, 4650, so the two become one from
    // 4600 to 4700.
    update(field, "4600.000000", "4650.000000");
    update(field, "4650.000000", "4700.000000");
    update(other, "1", "2");
    EXPECT_TRUE(delivered.empty()) << "held while the caller goes on to write its command";
    QCoreApplication::processEvents();
    const std::vector<Delivered> expected = {
        {field, QAccessible::TextUpdated, "4600.000000", "4700.000000"},
        {other, QAccessible::TextUpdated, "1", "2"},
    };
    EXPECT_EQ(delivered, expected);
    delivered.clear();
    QCoreApplication::processEvents();
    EXPECT_TRUE(delivered.empty()) << "each change is delivered once";
}

TEST_F(TextRelay, OtherNotificationsPassAtOnceAfterWhatIsHeld) {
    update(field, "a", "b");
    QAccessibleTextCursorEvent caret(field, 1);
    // If the caret notice overtook the held change, a client would hear of a position in a text it
    // does not know yet, so a to b goes out first. The label's change releases b to c in the same
    // way, and the event loop does not run in this test at all.
    relay.handle(caret);
    update(field, "b", "c");
    update(label, "x", "y");  // not a text box of ours: never held
    const std::vector<Delivered> expected = {
        {field, QAccessible::TextUpdated, "a", "b"},
        {field, QAccessible::TextCaretMoved, {}, {}},
        {field, QAccessible::TextUpdated, "b", "c"},
        {label, QAccessible::TextUpdated, "x", "y"},
    };
    EXPECT_EQ(delivered, expected);
}

TEST_F(TextRelay, AChangeThatDoesNotFollowOnIsKeptApartAndAGoneFieldIsDropped) {
    update(field, "a", "b");
    update(field, "z", "c");  // not from the text the last change left: not merged into it
    // This change is held when its box is deleted, so delivering it would mean using a dead
    // object.
    update(other, "1", "2");
    delete other;
    QCoreApplication::processEvents();
    const std::vector<Delivered> expected = {
        {field, QAccessible::TextUpdated, "a", "b"},
        {field, QAccessible::TextUpdated, "z", "c"},
    };
    EXPECT_EQ(delivered, expected);
}

TEST_F(TextRelay, ChangesSoonAfterANoticeAreHeldForTheIntervalAndGoOutAsOne) {
    // An interval no test outlasts: only another notification ends the hold.
    AccessibleTextRelay slow(record, nullptr, std::chrono::hours(1));
    update(slow, field, "4600.000000", "4650.000000");
    QCoreApplication::processEvents();
    ASSERT_EQ(delivered.size(), 1u) << "the first change after a quiet time goes out at once";
    // The field's changes merge across the one of other that comes between them, 4650 to 4700 and
    // 4700 to 4750 giving 4650 to 4750, and keep the earlier place in the order.
    update(slow, field, "4650.000000", "4700.000000");
    update(slow, other, "1", "2");
    update(slow, field, "4700.000000", "4750.000000");
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered.size(), 1u) << "a box changing every step is not announced every step";
    // A caret move in other releases the changes held for both boxes, not just its own.
    QAccessibleTextCursorEvent caret(other, 1);
    slow.handle(caret);
    const std::vector<Delivered> expected = {
        {field, QAccessible::TextUpdated, "4600.000000", "4650.000000"},
        {field, QAccessible::TextUpdated, "4650.000000", "4750.000000"},
        {other, QAccessible::TextUpdated, "1", "2"},
        {other, QAccessible::TextCaretMoved, {}, {}},
    };
    EXPECT_EQ(delivered, expected);
}

TEST_F(TextRelay, AHeldChangeGoesOutByItselfOnceTheIntervalHasPassed) {
    AccessibleTextRelay quick(record, nullptr, std::chrono::milliseconds(20));
    update(quick, field, "a", "b");
    QCoreApplication::processEvents();
    // The event loop does not run between these two changes, so they merge into b to d.
    update(quick, field, "b", "c");
    update(quick, field, "c", "d");
    QElapsedTimer waited;
    waited.start();
    // Ends with the second notice. The limit of 10 s lets a notice that never comes fail the
    // comparison below instead of hanging the test.
    while (delivered.size() < 2 && waited.elapsed() < 10'000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const std::vector<Delivered> expected = {
        {field, QAccessible::TextUpdated, "a", "b"},
        {field, QAccessible::TextUpdated, "b", "d"},
    };
    EXPECT_EQ(delivered, expected);
}

}  // namespace
}  // namespace forms::test
