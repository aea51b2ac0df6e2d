#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "forms/commandswindow.h"
#include "forms/connectionspicture.h"
#include "forms/connectionswindow.h"
#include "forms/novowindow.h"
#include "referencefixture.h"
#include "unit/commands.h"
#include "unit/novo.h"

namespace forms::test {
namespace {

using namespace std::string_literals;

const QString kGap(20, QLatin1Char(' '));

QStringList texts(auto const& rows) {
    QStringList list;
    for (const std::string_view row : rows)
        list << QString::fromLatin1(row.data(), static_cast<qsizetype>(row.size()));
    return list;
}

using ReferenceWindowsTest = ReferenceFixture;

TEST_F(ReferenceWindowsTest, LayoutInPixelsFromTwips) {
    struct Control {
        const char* name;
        QRect place;
    };
    const struct {
        std::function<void()> open;
        std::function<QWidget*()> window;
        const char* objectName;
        const char* caption;
        QRect client;
        std::vector<Control> controls;
    } cases[] = {
        {[&] { refs->onCommandsTriggered(); },
         [&] { return refs->commandsWindow(); },
         "frmCommands",
         "Commands",
         {42, 165, 780, 569},
         {{"lstCommands", {0, 0, 777, 524}},
          {"cmdOK", {8, 536, 81, 25}},
          {"cmdprint", {688, 536, 81, 25}}}},
        {[&] { refs->onConnectionsTriggered(); },
         [&] { return refs->connectionsWindow(); },
         "frmConnections",
         "Connections",
         {87, 98, 779, 655},
         {{"Image1", {8, 8, 762, 476}},
          {"lstConnections", {8, 496, 761, 108}},
          {"cmdOK", {8, 616, 81, 25}},
          {"cmdprint", {688, 616, 81, 25}}}},
        {[&] { refs->onNovoLocationsTriggered(); },
         [&] { return refs->novoWindow(); },
         "frmNOVOmap",
         "View NOVO Data",
         {30, 30, 787, 927},
         {{"lstNOVOmap", {0, 0, 785, 888}},
          {"cmdOK", {8, 896, 81, 25}},
          {"cmdprint", {696, 896, 81, 25}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.objectName);
        c.open();
        QWidget* window = c.window();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isModal());
        EXPECT_EQ(window->objectName(), c.objectName);
        EXPECT_EQ(window->windowTitle(), c.caption);
        EXPECT_EQ(window->geometry(), c.client);
        for (const auto& control : c.controls) {
            const auto* widget = window->findChild<QWidget*>(control.name);
            ASSERT_NE(widget, nullptr) << control.name;
            EXPECT_EQ(widget->geometry(), control.place) << control.name;
        }
        const auto* ok = window->findChild<QPushButton*>("cmdOK");
        EXPECT_EQ(ok->text(), "&OK");
        EXPECT_TRUE(ok->isDefault());
        EXPECT_EQ(window->findChild<QPushButton*>("cmdprint")->text(), "&Print");
    }
}

TEST_F(ReferenceWindowsTest, HelpListsAreRefilledFromEmpty) {
    refs->onCommandsTriggered();
    refs->onCommandsTriggered();
    EXPECT_EQ(rows(refs->commandsWindow()->list()), texts(unit::kCommandReference));
    EXPECT_EQ(refs->commandsWindow()->list()->count(), 28);

    refs->onConnectionsTriggered();
    refs->onConnectionsTriggered();
    const QStringList connections = {
        "Note:", "", "The above connections are for Serial Interface operation.",
        "If USB interface is used, USB cable and Power Supply lines are the only requirements.",
        ""};
    EXPECT_EQ(rows(refs->connectionsWindow()->list()), connections);
}

TEST_F(ReferenceWindowsTest, NovoListFollowsTheOrderOfMapAndDump) {
    connectUnit();
    const QStringList map = texts(unit::kNovoMap);
    const QString dumpHead = "Current NOVO Location (0-60) and Data for this unit.";
    const struct {
        const char* actions;  // m: the map, d: the dump
        int count;
        std::vector<std::pair<int, QString>> rowsAt;
    } cases[] = {
        {"m", 67, {{0, map[0]}, {66, map[66]}}},
        {"d", 65, {{0, dumpHead}, {64, "0060" + kGap + "ON"}}},
        {"md", 132, {{66, map[66]}, {67, dumpHead}, {131, "0060" + kGap + "ON"}}},
        {"dd", 130, {{65, dumpHead}, {129, "0060" + kGap + "ON"}}},
        {"dm", 67, {{0, map[0]}}},
        {"mdm", 67, {{66, map[66]}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.actions);
        refs = std::make_unique<ReferenceWindows>(nullptr,
                                                  std::make_unique<RecordingPrompts>(prompts));
        for (const char* a = c.actions; *a; ++a)
            *a == 'm' ? refs->onNovoLocationsTriggered() : dump();
        const QStringList list = rows(refs->novoWindow()->list());
        ASSERT_EQ(list.size(), c.count);
        for (const auto& [index, text] : c.rowsAt) EXPECT_EQ(list[index], text) << index;
        EXPECT_TRUE(refs->novoWindow()->isVisible());
    }
}

TEST_F(ReferenceWindowsTest, DumpRowsShowTheUnitsTrimmedReplies) {
    connectUnit({{0, "\0QUOR"s}, {7, "  12.5  "}, {12, " V2.14 2019 "}});
    dump();
    const QStringList list = rows(refs->novoWindow()->list());
    ASSERT_EQ(list.size(), 65);
    EXPECT_EQ(list.mid(0, 4), texts(unit::kNovoDumpHeader));
    EXPECT_EQ(list[3], "NOVO Address    Data");
    EXPECT_EQ(list[4 + 0], "0000" + kGap);
    EXPECT_EQ(list[4 + 7], "0007" + kGap + "12.5");
    EXPECT_EQ(list[4 + 12], "0012" + kGap + "V2.14 2019");
}

TEST_F(ReferenceWindowsTest, WithoutUnitEveryDumpRowShowsTheHeldReply) {
    // A unit answers once, then is gone: its reply is held.
    connectUnit({{0, "Held 42"}});
    exchange.exchange("R0000");
    platform.unplug(1);
    link.findUnits();
    platform.clearCommandLog();
    dump();
    const QStringList list = rows(refs->novoWindow()->list());
    ASSERT_EQ(list.size(), 65);
    for (int location = 0; location <= 60; ++location)
        EXPECT_EQ(list[4 + location], QString::asprintf("%04d", location) + kGap + "Held 42");
    EXPECT_TRUE(platform.commandLog().empty());
}

TEST_F(ReferenceWindowsTest, OkOnlyHidesAndTheRowsStay) {
    connectUnit();
    dump();
    NovoWindow* window = refs->novoWindow();
    QTest::mouseClick(window->okButton(), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->list()->count(), 65);
    dump();
    EXPECT_EQ(refs->novoWindow(), window);
    EXPECT_TRUE(window->isVisible());
    const QStringList list = rows(window->list());
    ASSERT_EQ(list.size(), 130);
    EXPECT_EQ(list.mid(0, 65), list.mid(65, 65));
}

TEST_F(ReferenceWindowsTest, KeysAndFocus) {
    refs->onCommandsTriggered();
    CommandsWindow* window = refs->commandsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(QApplication::focusWidget(), window->okButton());

    // Clicking into the list takes the focus; the window coming back to the front returns it to OK.
    QTest::mouseClick(window->list()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(QApplication::focusWidget(), window->list());
    refs->onConnectionsTriggered();
    ASSERT_TRUE(QTest::qWaitForWindowActive(refs->connectionsWindow()));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(QApplication::focusWidget(), window->okButton());

    QTest::keyClick(window->list(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window->list(), Qt::Key_Return);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->list()->count(), 28);
}

TEST_F(ReferenceWindowsTest, ListsScrollDownButNeverSideways) {
    connectUnit();
    refs->onCommandsTriggered();
    refs->onNovoLocationsTriggered();
    dump();
    const QListWidget* commands = refs->commandsWindow()->list();
    const QListWidget* novo = refs->novoWindow()->list();
    // The status row is far wider than the list; it is cut, not wrapped, elided or scrolled to.
    EXPECT_GT(commands->fontMetrics().horizontalAdvance(commands->item(6)->text()),
              commands->viewport()->width());
    EXPECT_EQ(commands->item(6)->text(), QString::fromLatin1(unit::kCommandReference[6].data()));
    EXPECT_FALSE(commands->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(commands->verticalScrollBar()->isVisible());
    EXPECT_FALSE(novo->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(novo->verticalScrollBar()->isVisible());
    EXPECT_EQ(novo->verticalScrollBar()->value(), 0);  // shown from the first row
}

}  // namespace
}  // namespace forms::test
