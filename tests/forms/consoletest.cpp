#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>

#include "forms/layouttable.h"
#include "mainwindowtest.h"

namespace forms::test {
namespace {

TEST_F(MainWindowTest, ConsoleSendShowsTheReplyThenRefreshes) {
    addUnit([](auto& u) { u.fmin = 2000; });
    load();
    recorder.log.clear();
    for (int i = 0; i < 2; ++i) {
        typeCommand("R0003");
        click("cmdCommand");
    }
    auto* history = control<QComboBox>("cboCommand");
    ASSERT_EQ(history->count(), 2);
    EXPECT_EQ(history->itemText(0), "R0003");
    EXPECT_EQ(history->itemText(1), "R0003");
    EXPECT_EQ(text("txtRecv"), "2000");
    EXPECT_EQ(recorder.log, concat({{"R0003"}, kRefreshCommands, {"R0003"}, kRefreshCommands}));
    EXPECT_EQ(window->channel().command, "T");  // the refresh's last command
}

TEST_F(MainWindowTest, EmptyCommandSendsAnAllZeroReport) {
    addUnit();
    load();
    recorder.reports.clear();
    typeCommand("");
    click("cmdCommand");
    ASSERT_FALSE(recorder.reports.empty());
    const auto& report = recorder.reports.front();
    EXPECT_EQ(report.size(), 65u);
    EXPECT_TRUE(std::all_of(report.begin(), report.end(), [](auto b) { return b == 0; }));
    ASSERT_EQ(control<QComboBox>("cboCommand")->count(), 1);
    EXPECT_EQ(control<QComboBox>("cboCommand")->itemText(0), "");
}

TEST_F(MainWindowTest, ConsoleSendWithoutAUnitEmptiesTheReply) {
    load();
    control<QLineEdit>("txtRecv")->setText("old");
    typeCommand("T");
    click("cmdCommand");
    EXPECT_EQ(text("txtRecv"), "");
    EXPECT_EQ(recorder.log, std::vector<std::string>{"discovery"});
}

TEST_F(MainWindowTest, EnterSendsOnlyOnceTheCommandBoxHadTheFocus) {
    addUnit();
    startActive();
    auto* model = control<QLineEdit>("txtModel");
    recorder.log.clear();
    QTest::keyClick(model, Qt::Key_Return);
    EXPECT_TRUE(recorder.log.empty());

    control<QComboBox>("cboCommand")->setFocus();
    QTest::qWait(0);
    EXPECT_TRUE(window->commandIsDefault());
    typeCommand("T");
    model->setFocus();
    QTest::keyClick(model, Qt::Key_Return);
    EXPECT_EQ(recorder.log, concat({{"T"}, kRefreshCommands}));

    // Another focused button takes Enter for itself.
    recorder.log.clear();
    QTest::keyClick(control("cmdStepUp"), Qt::Key_Enter);
    EXPECT_EQ(recorder.log, std::vector<std::string>{"F2050"});
}

TEST_F(MainWindowTest, EscapeEndsTheProgramFromAnyControl) {
    addUnit();
    startActive();
    const char* targets[] = {"txtModel",     "cboCommand",  "cmdRunSweep",
                             "optAutoSweep", "chkListMode", "txtRecv"};
    for (const char* name : targets) {
        QWidget* target = control(name);
        if (auto* combo = qobject_cast<QComboBox*>(target)) target = combo->lineEdit();
        const int before = ends;
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_EQ(ends, before + 1) << name;
    }
}

TEST_F(MainWindowTest, ClickIntoASweepFieldRewritesItInItsPatternAndSelectsIt) {
    addUnit();
    load();
    const struct {
        const char* field;
        const char* typed;
        const char* shown;
    } cases[] = {
        {"txtDwellTime", "50", "50.0"},
        {"txtStartFreq", "3000", "3000.000000"},
        {"txtStepSize", "N/A", "N/A"},
    };
    for (const auto& c : cases) {
        auto* field = control<QLineEdit>(c.field);
        field->setText(c.typed);
        QTest::mouseClick(field, Qt::LeftButton);
        EXPECT_EQ(field->text(), c.shown) << c.field;
        EXPECT_EQ(field->selectedText(), c.shown) << c.field;
    }
}

TEST_F(MainWindowTest, ExitButtonMenuAndClosingEndTheProgram) {
    addUnit();
    startActive();
    click("cmdexit");
    EXPECT_EQ(ends, 1);
    window->findChild<QAction*>("Exit")->trigger();
    EXPECT_EQ(ends, 2);
    window->close();
    EXPECT_EQ(ends, 3);
}

TEST_F(MainWindowTest, AccessKeysSendAndExit) {
    addUnit();
    startActive();
    recorder.log.clear();
    typeCommand("T");
    QTest::keyClick(window.get(), Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !recorder.log.empty(); }, 2000));
    EXPECT_EQ(recorder.log.front(), "T");
    QTest::keyClick(window.get(), Qt::Key_E, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ends == 1; }, 2000));
}

// An option group is one tab stop, at its chosen option; the hidden LPT1 option is none.
TEST_F(MainWindowTest, TabVisitsTheControlsInTheirOrderAndComesBackRound) {
    addUnit([](auto& u) {  // every field shown
        u.reference = "ExtXtal";
        u.levelOption = true;
    });
    startActive();
    std::vector<std::string> expected;
    for (std::string_view name : mainWindowTabOrder()) {
        if (name != "optLPT1" && name != "optSingleSweep" && name != "optManualSweep")
            expected.emplace_back(name);
    }
    expected.emplace_back("cmdCommand");

    control("cmdCommand")->setFocus();
    std::vector<std::string> visited;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (auto* combo = qobject_cast<QComboBox*>(focus->parentWidget())) focus = combo;
        visited.push_back(focus->objectName().toStdString());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(visited, expected);
}

TEST_F(MainWindowTest, ControlsSitWhereTheTwipsPutThem) {
    addUnit();
    startActive();
    const struct {
        const char* name;
        QRect pixels;
    } cases[] = {
        {"cboUnitNumber", {16, 24, 129, 21}},  {"txtPLLstatus", {400, 120, 97, 19}},
        {"fraSweepMode", {368, 224, 305, 41}}, {"optManualSweep", {192, 16, 97, 17}},
        {"cmdexit", {776, 336, 41, 25}},       {"Line2", {8, 272, 816, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(control(c.name)->geometry(), c.pixels) << c.name;
    EXPECT_EQ(control("clientArea")->size(), QSize(835, 376));
    EXPECT_EQ(control("clientArea")->mapToGlobal(QPoint(0, 0)), QPoint(30, 106));
    EXPECT_TRUE(control<QLineEdit>("txtPLLstatus")->font().bold());
    EXPECT_TRUE(control<QRadioButton>("optLPT1")->isHidden());
}

}  // namespace
}  // namespace forms::test

namespace forms::test {
namespace {

TEST_F(MainWindowTest, MenusHoldTheirItemsAndAboutNamesTheVersions) {
    load();
    const std::pair<const char*, const char*> items[] = {
        {"PrintNOVO", "View / Print NOVO Location 0-60"},
        {"Exit", "Exit"},
        {"commands", "Commands List"},
        {"connections", "Connections List"},
        {"NOVOloc", "NOVO Location List"},
        {"About", "About"},
    };
    for (const auto& [name, caption] : items) {
        auto* action = window->findChild<QAction*>(name);
        ASSERT_NE(action, nullptr) << name;
        EXPECT_EQ(action->text(), caption);
    }
    QString title, body;
    QTimer::singleShot(0, window.get(), [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            body = box->text();
            box->accept();
        }
    });
    window->findChild<QAction*>("About")->trigger();
    EXPECT_EQ(title, "QUOR PC Interface");
    EXPECT_TRUE(body.contains(QLatin1String(qVersion()))) << body.toStdString();
    EXPECT_TRUE(body.contains("hidapi 0.")) << body.toStdString();
    EXPECT_TRUE(body.contains("version 1.")) << body.toStdString();
}

}  // namespace
}  // namespace forms::test
