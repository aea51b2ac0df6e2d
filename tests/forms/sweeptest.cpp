#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "mainwindowtest.h"
#include "sweep/sweepengine.h"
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

TEST_F(MainWindowTest, ControlsWorkDuringAnAutoSweepAndStopEndsItAfterTheDwell) {
    addUnit([](auto& u) { u.serialNumber = "10001"; });
    startActive();
    control<QLineEdit>("txtDwellTime")->setText("100");

    std::string replyDuringSweep;
    std::vector<std::string> sentByStop;
    QTimer::singleShot(150, window.get(), [&] {
        typeCommand("R0001");
        click("cmdCommand");
        replyDuringSweep = text("txtRecv");
        QTest::keyClick(control("txtModel"), Qt::Key_Escape);
        recorder.log.clear();
        click("cmdStopSweep");
        sentByStop = recorder.log;
        recorder.log.clear();
    });
    click("cmdRunSweep");  // returns when the sweep has ended

    EXPECT_EQ(replyDuringSweep, "10001");
    EXPECT_EQ(ends, 1);
    const std::string current = "F" + unit::plainForm(window->sweepEngine().currentFrequency());
    // Auto Sweep: Stop sends, then selecting Manual Sweep sends once more.
    EXPECT_EQ(sentByStop, (std::vector<std::string>{current, current}));
    EXPECT_TRUE(recorder.log.empty()) << "the sweep went on after Stop: " << recorder.log.front();
    EXPECT_TRUE(control<QAbstractButton>("optManualSweep")->isChecked());
    EXPECT_TRUE(window->sweepEngine().stopRequested());
}

// Both directions of the box through the real window: checking creates the unit's list file and
// performs Stop; unchecking restores the start-up values first, so the Stop that follows moves
// the unit to Fmin.
TEST_F(MainWindowTest, ListModeBoxCreatesTheFileThenRestoresStartUpBeforeStop) {
    const InTempDir inTempDir;
    addUnit([](auto& u) { u.serialNumber = "10001"; });
    startActive();
    const std::string fmin = "F" + unit::plainForm(unit::lenientNumber(text("txtFmin")));
    window->sweepEngine().setCurrentFrequency(2500.25);

    recorder.log.clear();
    click("chkListMode");
    EXPECT_TRUE(std::filesystem::exists("10001FreqList.txt"));
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"F2500.25", "F2500.25"}));
    EXPECT_TRUE(control<QAbstractButton>("optManualSweep")->isChecked());

    control<QLineEdit>("txtStepSize")->setText("N/A");
    control<QLineEdit>("txtDwellTime")->setText("7");
    recorder.log.clear();
    click("chkListMode");
    ASSERT_GE(recorder.log.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(recorder.log.end() - 2, recorder.log.end()),
              (std::vector<std::string>{fmin, fmin}));
    EXPECT_EQ(text("txtStepSize"), "50.000000");
    EXPECT_EQ(text("txtDwellTime"), "50.0");
    EXPECT_TRUE(control<QAbstractButton>("optManualSweep")->isChecked());
    EXPECT_TRUE(window->sweepEngine().stopRequested());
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
    recorder.log.clear();
    click("cmdStepUp");  // Manual Sweep in list mode: reloads the list, then steps in it
    EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), refused);
    EXPECT_EQ(recorder.log.size(), 1U) << "only the reload's Stop may send";
}

TEST(MainWindowDeathTest, EscapeEndsTheProcessFromInsideARunningSweep) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            sim::SimHidPlatform sim;
            sim.addUnit();
            MainWindow window(sim);
            window.start();
            auto* model = window.findChild<QWidget*>("txtModel");
            QTimer::singleShot(200, &window, [model] { QTest::keyClick(model, Qt::Key_Escape); });
            // Should Escape not end the process, this ends it with a tell-tale code instead
            // of leaving the sweep running for ever.
            QTimer::singleShot(5000, &window, [] { std::_Exit(3); });
            QTest::mouseClick(window.findChild<QAbstractButton*>("cmdRunSweep"), Qt::LeftButton);
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace forms::test
