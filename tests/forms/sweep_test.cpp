#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <utility>

#include "forms/sweepcontrols.h"
#include "forms/sweepprogress.h"
#include "mainwindowfixture.h"
#include "unit/numbers.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace forms::test {
namespace {

namespace fs = std::filesystem;

// The list file lands in the current directory: a fresh one, left again however the test ends.
struct InTempDir {
    fs::path previous = fs::current_path();
    QTemporaryDir dir;
    InTempDir() { fs::current_path(dir.path().toStdU16String()); }
    ~InTempDir() { fs::current_path(previous); }
    InTempDir(const InTempDir&) = delete;
    InTempDir& operator=(const InTempDir&) = delete;
};

// What a platform recorded, read while no exchange can write to it.
std::vector<std::string> takeLog(MainWindow& window, RecordingPlatform& recorder) {
    const auto link = window.lockLink();
    return std::exchange(recorder.log, {});
}

// Run returns at once; the sweep goes on while the window handles the console and Escape, and
// Stop ends it at once.
TEST_F(MainWindowTest, ControlsWorkDuringAnAutoSweepAndStopEndsIt) {
    addUnit([](auto& u) { u.serialNumber = "10001"; });
    startActive();
    control<QLineEdit>("txtDwellTime")->setText("100");

    click("cmdRunSweep");
    EXPECT_TRUE(window->sweepControls().sweepRunning());
    QTest::qWait(150);
    typeCommand("R0001");
    click("cmdCommand");
    EXPECT_EQ(text("txtRecv"), "10001");
    QTest::keyClick(control("txtModel"), Qt::Key_Escape);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(window->sweepControls().sweepRunning());

    takeLog(*window, recorder);
    click("cmdStopSweep");
    EXPECT_FALSE(window->sweepControls().sweepRunning());
    QTRY_VERIFY(window->sweepIdle());
    const std::string current = "F" + unit::plainForm(window->sweepControls().currentFrequency());
    // Auto Sweep: Stop sends, then selecting Manual Sweep sends once more.
    EXPECT_EQ(takeLog(*window, recorder), (std::vector<std::string>{current, current}));
    QTest::qWait(250);
    EXPECT_EQ(takeLog(*window, recorder), std::vector<std::string>{}) << "the sweep went on";
    EXPECT_TRUE(control<QAbstractButton>("optManualSweep")->isChecked());
    EXPECT_TRUE(window->sweepControls().stopRequested());
}

// While the window's own sweep runs the status line says where it is, in the web page's words,
// and says nothing of it once the sweep has ended.
TEST_F(MainWindowTest, StatusLineTellsTheRunningSweepsStepPassAndTimeLeft) {
    addUnit([](auto& u) { u.serialNumber = "10001"; });
    startActive();
    const auto statusLine = [this] { return window->statusBar()->currentMessage().toStdString(); };
    window->statusBar()->clearMessage();
    control<QLineEdit>("txtStartFreq")->setText("2000");
    control<QLineEdit>("txtStopFreq")->setText("2500");
    control<QLineEdit>("txtStepSize")->setText("50");
    control<QLineEdit>("txtDwellTime")->setText("60");
    control<QAbstractButton>("optSingleSweep")->setChecked(true);
    settle();
    click("cmdRunSweep");
    ASSERT_TRUE(window->sweepControls().sweepRunning());
    const std::regex single(R"(Step ([0-9]+) of 11, pass 1, [0-9]+\.[0-9] s left)");
    QTRY_VERIFY_WITH_TIMEOUT(std::regex_match(statusLine(), single), 2000);
    std::smatch step;
    const std::string first = statusLine();
    ASSERT_TRUE(std::regex_match(first, step, single));
    const int firstStep = std::stoi(step[1]);
    QTRY_VERIFY_WITH_TIMEOUT(statusLine() != first && !statusLine().empty(), 2000);
    const std::string later = statusLine();
    ASSERT_TRUE(std::regex_match(later, step, single)) << later;
    EXPECT_GT(std::stoi(step[1]), firstStep);
    QTRY_VERIFY_WITH_TIMEOUT(!window->sweepControls().sweepRunning(), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(window->statusBar()->currentMessage(), QString(), 1000);

    // Auto Sweep repeats: the time left is the pass's.
    control<QAbstractButton>("optAutoSweep")->setChecked(true);
    settle();
    click("cmdRunSweep");
    const std::regex repeated(
        R"(Step [0-9]+ of 11, pass [0-9]+, [0-9]+\.[0-9] s left in this pass)");
    QTRY_VERIFY_WITH_TIMEOUT(std::regex_match(statusLine(), repeated), 2000);
    click("cmdStopSweep");
    QTRY_VERIFY(window->sweepIdle());
    QTRY_COMPARE_WITH_TIMEOUT(window->statusBar()->currentMessage(), QString(), 1000);
}

TEST(SweepProgressWords, TellStepPassAndTimeLeft) {
    using std::chrono::milliseconds;
    const struct {
        SweepProgress progress;
        const char* words;
    } kCases[] = {
        {{12, 101, 1, milliseconds(4480), false}, "Step 12 of 101, pass 1, 4.5 s left"},
        {{3, 5, 7, milliseconds(125'000), true},
         "Step 3 of 5, pass 7, 2 min 5 s left in this pass"},
        {{1, 1001, 1, milliseconds(3'720'000), false}, "Step 1 of 1001, pass 1, 1 h 2 min left"},
        {{9, std::nullopt, 2, milliseconds(0), true}, "Step 9, pass 2"},
    };
    for (const auto& c : kCases) EXPECT_EQ(sweepProgressWords(c.progress), c.words);
}

// A unit that stops answering mid-sweep: the window keeps answering, its status line names the
// unit and the command within one reply limit and a margin, the sweep ends there, and once the
// unit answers again the next Run works.
TEST_F(MainWindowTest, AUnitFallingSilentMidSweepIsNamedAndTheNextRunWorks) {
    addUnit([](auto& u) { u.serialNumber = "10001"; });
    startActive();
    window->link().setReplyTimeLimit(std::chrono::milliseconds{200});
    control<QLineEdit>("txtDwellTime")->setText("20");
    click("cmdRunSweep");
    QTest::qWait(100);
    sim.setNeverAnswers(1, true);
    QTRY_VERIFY_WITH_TIMEOUT(!window->sweepControls().sweepRunning(), 2000);
    const std::string status = window->statusBar()->currentMessage().toStdString();
    EXPECT_EQ(status.rfind("Sweep ended: unit 1 (" + text("txtModel") + ") did not answer \"F", 0),
              0u)
        << status;
    EXPECT_TRUE(control<QAbstractButton>("optAutoSweep")->isChecked()) << "left as it is";

    sim.setNeverAnswers(1, false);
    QTest::qWait(250);  // the silent command's reply limit runs out
    takeLog(*window, recorder);
    click("cmdRunSweep");
    QTest::qWait(200);
    click("cmdStopSweep");
    QTRY_VERIFY(window->sweepIdle());
    EXPECT_GE(takeLog(*window, recorder).size(), 4u);
}

// Both directions of the box through the real window: checking creates the unit's list file and
// performs Stop; unchecking restores the start-up values first, so the Stop that follows moves
// the unit to Fmin.
TEST_F(MainWindowTest, ListModeBoxCreatesTheFileThenRestoresStartUpBeforeStop) {
    const InTempDir inTempDir;
    addUnit([](auto& u) { u.serialNumber = "10001"; });
    startActive();
    const std::string fmin = "F" + unit::plainForm(unit::lenientNumber(text("txtFmin")));
    window->sweepControls().setCurrentFrequency(2500.25);

    takeLog(*window, recorder);
    click("chkListMode");
    EXPECT_TRUE(std::filesystem::exists("10001FreqList.txt"));
    QTRY_VERIFY(window->sweepIdle());
    EXPECT_EQ(takeLog(*window, recorder), (std::vector<std::string>{"F2500.25", "F2500.25"}));
    EXPECT_TRUE(control<QAbstractButton>("optManualSweep")->isChecked());

    control<QLineEdit>("txtStepSize")->setText("N/A");
    control<QLineEdit>("txtDwellTime")->setText("7");
    takeLog(*window, recorder);
    click("chkListMode");
    QTRY_VERIFY(window->sweepIdle());
    const std::vector<std::string> log = takeLog(*window, recorder);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              (std::vector<std::string>{fmin, fmin}));
    EXPECT_EQ(text("txtStepSize"), "50.000000");
    EXPECT_EQ(text("txtDwellTime"), "50.0");
    EXPECT_TRUE(control<QAbstractButton>("optManualSweep")->isChecked());
    EXPECT_TRUE(window->sweepControls().stopRequested());
}

// A pipe planted under the list's name once froze the window at List Mode and at every load.
// Windows keeps no pipes among files: a folder stands in there.
TEST_F(MainWindowTest, PlantedPipeAsListFileIsReportedWithoutBlocking) {
    const InTempDir inTempDir;
#ifdef _WIN32
    ASSERT_TRUE(fs::create_directory("10001FreqList.txt"));
#else
    ASSERT_EQ(mkfifo("10001FreqList.txt", 0600), 0);
#endif
    addUnit([](auto& u) { u.serialNumber = "10001"; });
    startActive();

    click("chkListMode");
    const std::string refused =
        "The frequency list 10001FreqList.txt is not a plain file (a link, pipe, device or "
        "folder) and was not used. Replace it with a text file.";
    EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), refused);
    window->statusBar()->clearMessage();
    QTRY_VERIFY(window->sweepIdle());
    takeLog(*window, recorder);
    click("cmdStepUp");  // Manual Sweep in list mode: reloads the list, then steps in it
    EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), refused);
    QTRY_VERIFY(window->sweepIdle());
    EXPECT_EQ(takeLog(*window, recorder).size(), 1U) << "only the reload's Stop may send";
}

// Exit during a sweep ends the event loop, and with it the program, normally: no handler waits
// inside the sweep.
TEST(MainWindowEnd, EscapeDuringARunningSweepEndsTheEventLoop) {
    sim::SimHidPlatform sim;
    sim.addUnit();
    MainWindow window(sim);
    window.start();
    settle(window);
    auto* model = window.findChild<QWidget*>("txtModel");
    QTimer::singleShot(200, &window, [model] { QTest::keyClick(model, Qt::Key_Escape); });
    // Should Escape not end the loop, this ends it with a tell-tale code instead.
    QTimer::singleShot(5000, &window, [] { QCoreApplication::exit(3); });
    QTest::mouseClick(window.findChild<QAbstractButton*>("cmdRunSweep"), Qt::LeftButton);
    EXPECT_TRUE(window.sweepControls().sweepRunning()) << "Run returns at once";
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

}  // namespace
}  // namespace forms::test
