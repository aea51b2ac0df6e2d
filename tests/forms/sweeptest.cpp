#include <QTimer>

#include "mainwindowtest.h"
#include "sweep/sweepengine.h"
#include "unit/numbers.h"

namespace forms::test {
namespace {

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
    const std::string current = "F" + unit::plainForm(window->sweepEngine().CurrentFreq);
    // Auto Sweep: Stop sends, then selecting Manual Sweep sends once more.
    EXPECT_EQ(sentByStop, (std::vector<std::string>{current, current}));
    EXPECT_TRUE(recorder.log.empty()) << "the sweep went on after Stop: " << recorder.log.front();
    EXPECT_TRUE(control<QAbstractButton>("optManualSweep")->isChecked());
    EXPECT_TRUE(window->sweepEngine().StopFlag);
}

TEST(MainWindowDeathTest, EscapeEndsTheProcessFromInsideARunningSweep) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            sim::SimHidPlatform sim;
            sim.addUnit();
            frmQUORPCinterface window(sim);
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
