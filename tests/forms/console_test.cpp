#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <filesystem>

#include "forms/layouttable.h"
#include "forms/systemeditor.h"
#include "mainwindowfixture.h"

namespace forms::test {

// Stands in for the system text editor: takes the files the window asks the desktop to open,
// or on Windows the command lines of the programs it starts, instead of starting anything.
class EditorCatcher : public QObject {
    Q_OBJECT

  public:
    struct Start {
        QString program;  // empty where the desktop opens the file
        QStringList arguments;
        QString file;
    };
    QList<Start> starts;

    EditorCatcher() {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
        m_previous = replaceDetachedStart([this](const QString& program, const QStringList& args) {
            starts.append({program, args, args.value(0)});
            return true;
        });
    }
    ~EditorCatcher() override {
        replaceDetachedStart(std::move(m_previous));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
    EditorCatcher(const EditorCatcher&) = delete;
    EditorCatcher& operator=(const EditorCatcher&) = delete;

    Q_INVOKABLE void open(const QUrl& url) { starts.append({{}, {}, url.toLocalFile()}); }

  private:
    DetachedStart m_previous;
};

namespace {

// The console's text crosses to the unit byte for byte: a character with a Latin-1 code goes as
// that byte, and a command holding any other character is not sent at all.
TEST_F(MainWindowTest, TitleSaysWhenTheUnitsAreSimulated) {
    addUnit();
    MainWindow& window = create();
    EXPECT_EQ(window.windowTitle(), QLatin1String(MainWindow::kCaption));
    window.markSimulated(true);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("QUOR PC Interface (simulated units)"));
    window.markSimulated(false);
    EXPECT_EQ(window.windowTitle(), QLatin1String(MainWindow::kCaption));
}

TEST_F(MainWindowTest, ConsoleTextReachesTheUnitAsLatin1Bytes) {
    addUnit();
    load();
    struct Case {
        QString typed;
        std::string bytes;
    };
    const Case sent[] = {
        {QStringLiteral(u"L\u00E9"), "L\xE9"},
        {QStringLiteral(u"\u00E9"), "\xE9"},
        {QStringLiteral(u"F2000\u00B5"), "F2000\xB5"},
    };
    for (const auto& c : sent) {
        recorder.reports.clear();
        typeCommand("");
        // Key events carrying the text, as a keyboard with these characters sends them.
        QLineEdit* edit = control<QComboBox>("cboCommand")->lineEdit();
        for (const QChar ch : c.typed) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(edit, &press);
        }
        ASSERT_EQ(edit->text(), c.typed);
        click("cmdCommand");
        ASSERT_FALSE(recorder.reports.empty()) << c.bytes;
        std::vector<std::uint8_t> expected(65, 0);
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + 1);
        EXPECT_EQ(recorder.reports.front(), expected) << c.bytes;
    }

    const std::pair<QString, QString> refused[] = {
        {QStringLiteral(u"F2000\u20AC"), QStringLiteral(u"\"\u20AC\" (U+20AC)")},
        {QStringLiteral(u"A\U0001F600"), QStringLiteral(u"\"\U0001F600\" (U+1F600)")},
    };
    for (const auto& [typed, named] : refused) {
        recorder.reports.clear();
        control<QLineEdit>("txtRecv")->setText("previous");
        control<QComboBox>("cboCommand")->setEditText(typed);
        click("cmdCommand");
        EXPECT_TRUE(recorder.reports.empty()) << typed.toStdString();
        const QString status = window->findChild<QStatusBar*>("statusLine")->currentMessage();
        EXPECT_TRUE(status.contains(named)) << status.toStdString();
        EXPECT_TRUE(status.startsWith(QStringLiteral("Command not sent"))) << status.toStdString();
        EXPECT_EQ(text("txtRecv"), "previous");
    }
}

// Reply bytes show one character per byte; a serial number with such a byte names one list file,
// in UTF-8, that the sweep creates and reads, the editor is given and the status line names.
TEST_F(MainWindowTest, HighBytesFromTheUnitShowAsLatin1Everywhere) {
    namespace fs = std::filesystem;
    const fs::path previous = fs::current_path();
    const fs::path dir = fs::path(::testing::TempDir()) / "latin1-serial";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    EditorCatcher catcher;

    addUnit([](auto& u) {
        u.serialNumber = "4711\xE9";
        u.temperature = "35\xB0";
    });
    load();
    EXPECT_EQ(control<QLineEdit>("txtSN")->text(), QStringLiteral(u"4711\u00E9"));
    EXPECT_EQ(control<QLineEdit>("txtTemp")->text(), QStringLiteral(u"35\u00B0"));

    click("chkListMode");
    const QString name = QStringLiteral(u"4711\u00E9FreqList.txt");
    EXPECT_TRUE(fs::exists(fs::path(name.toStdU16String())));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    click("cmdEditList");
    ASSERT_EQ(catcher.starts.size(), 1);
    EXPECT_EQ(QFileInfo(catcher.starts.front().file).fileName(), name);
    click("cmdRunSweep");  // the empty list is reported by its name
    const QString status = window->findChild<QStatusBar*>("statusLine")->currentMessage();
    EXPECT_TRUE(status.contains(name)) << status.toStdString();
    EXPECT_FALSE(status.contains(QChar(0xFFFD))) << status.toStdString();

    fs::current_path(previous);
    fs::remove_all(dir);
}

// Edit List hands the unit's list file to the system editor as one argument, blanks and all. On
// Windows that is Notepad named by its full path in the system folder, never a notepad.exe that
// the search order would find first in the program's or the current folder.
TEST_F(MainWindowTest, EditListOpensTheListFileInTheSystemEditor) {
    namespace fs = std::filesystem;
    const fs::path previous = fs::current_path();
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    fs::current_path(dir.path().toStdU16String());
    addUnit([](auto& u) { u.serialNumber = "47 11"; });
    load();
    EditorCatcher catcher;
    click("chkListMode");
    click("cmdEditList");
    ASSERT_EQ(catcher.starts.size(), 1);
    const auto& start = catcher.starts.front();
    const QString name = QStringLiteral("47 11FreqList.txt");
    EXPECT_EQ(QFileInfo(start.file).fileName(), name);
    EXPECT_TRUE(QFileInfo(start.file).isFile());
#ifdef Q_OS_WIN
    const QString notepad = systemNotepadPath();
    EXPECT_EQ(start.program, notepad);
    EXPECT_TRUE(QFileInfo(notepad).isAbsolute()) << notepad.toStdString();
    EXPECT_TRUE(QFileInfo(notepad).isFile()) << notepad.toStdString();
    EXPECT_NE(QFileInfo(notepad).absolutePath(), QDir::currentPath());
    EXPECT_EQ(start.arguments, QStringList{name});
#else
    EXPECT_TRUE(start.program.isEmpty());
    EXPECT_TRUE(QFileInfo(start.file).isAbsolute());
#endif
    click("chkListMode");
    fs::current_path(previous);
}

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
    EXPECT_EQ(window->commandExchange().lastCommand(), "T");  // the refresh's last command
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
    settle();
    EXPECT_TRUE(recorder.log.empty());

    control<QComboBox>("cboCommand")->setFocus();
    QTest::qWait(0);
    EXPECT_TRUE(window->commandIsDefault());
    typeCommand("T");
    model->setFocus();
    QTest::keyClick(model, Qt::Key_Return);
    settle();
    EXPECT_EQ(recorder.log, concat({{"T"}, kRefreshCommands}));

    // Another focused button takes Enter for itself.
    recorder.log.clear();
    QTest::keyClick(control("cmdStepUp"), Qt::Key_Enter);
    QTRY_VERIFY(window->sweepIdle());  // the step goes out on the sweep's own thread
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
#ifdef Q_OS_WIN
    EXPECT_TRUE(body.contains("Windows HID (hid.dll")) << body.toStdString();
#else
    EXPECT_TRUE(body.contains("hidapi 0.")) << body.toStdString();
#endif
    EXPECT_TRUE(body.contains("version 1.")) << body.toStdString();
}

}  // namespace
}  // namespace forms::test

#include "console_test.moc"
