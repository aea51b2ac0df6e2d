#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QStatusBar>
#include <QTemporaryDir>
#include <sstream>

#include "forms/sweepcontrols.h"
#include "mainwindowfixture.h"

namespace forms::test {
namespace {

std::vector<std::vector<std::string>> csvRows(const QByteArray& bytes) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(bytes.toStdString());
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        if (!line.empty() && line.back() == ',') fields.emplace_back();
        rows.push_back(fields);
    }
    return rows;
}

long long microsecondsOf(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// File > Save Sweep Log as CSV comes after the File menu's own items and waits for a sweep;
// what it saves is the last sweep's steps, each with the times of its own exchange, which
// bracket the moment the simulated unit took the command.
TEST_F(MainWindowTest, SaveSweepLogWritesTheLastSweepsStepsWithTheirExchangeTimes) {
    sim.keepCommandLogs(true);
    addUnit();
    load();
    auto* file = window->findChild<QMenu*>(QStringLiteral("File"));
    ASSERT_NE(file, nullptr);
    QStringList names;
    for (QAction* action : file->actions()) names << action->objectName();
    EXPECT_EQ(names, (QStringList{"PrintNOVO", "Exit", "", "SaveSweepLog"}));
    QAction* save = window->findChild<QAction*>(QStringLiteral("SaveSweepLog"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->text(), "Save Sweep Log as CSV...");
    EXPECT_FALSE(save->isEnabled());
    save->trigger();  // disabled: nothing happens, no dialog

    auto sweep = [this](const char* stop) {
        control<QLineEdit>("txtStartFreq")->setText("2000");
        control<QLineEdit>("txtStopFreq")->setText(stop);
        control<QLineEdit>("txtStepSize")->setText("100");
        control<QLineEdit>("txtDwellTime")->setText("20");
        click("optSingleSweep");
        sim.clearCommandLog();
        click("cmdRunSweep");
        QTRY_VERIFY_WITH_TIMEOUT(!window->sweepControls().sweepRunning() && window->sweepIdle(),
                                 5000);
    };
    sweep("2300");
    EXPECT_TRUE(save->isEnabled());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("steps.csv"));
    ASSERT_TRUE(window->saveSweepLog(path));
    EXPECT_EQ(window->statusBar()->currentMessage(), "Sweep log saved: 4 steps in " + path);
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const auto rows = csvRows(saved.readAll());
    saved.close();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"index", "pass", "frequency_mhz", "level_dbm",
                                                 "sent_us", "sent_utc", "replied_us", "replied_utc",
                                                 "dwell_asked_us", "dwell_achieved_us", "late"}));
    std::vector<sim::LoggedCommand> steps;
    for (const auto& entry : sim.commandLog()) {
        if (entry.command.starts_with("F")) steps.push_back(entry);
    }
    ASSERT_EQ(steps.size(), 5u);  // four steps, then back to Start
    const char* frequencies[] = {"2000", "2100", "2200", "2300"};
    for (std::size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& row = rows[i];
        ASSERT_EQ(row.size(), 11u);
        EXPECT_EQ(row[0], std::to_string(i - 1));
        EXPECT_EQ(row[1], "0");
        EXPECT_EQ(row[2], frequencies[i - 1]);
        EXPECT_EQ(row[3], "");
        EXPECT_EQ("F" + row[2], steps[i - 1].command);
        EXPECT_LE(std::stoll(row[4]), microsecondsOf(steps[i - 1].at));
        EXPECT_GE(std::stoll(row[6]), microsecondsOf(steps[i - 1].at));
        EXPECT_EQ(row[5].size(), 27u) << row[5];
        EXPECT_EQ(row[8], i == 1 ? "0" : "20000");
        if (i > 1) {
            EXPECT_GE(std::stoll(row[9]), 20000);
        }
    }

    // The next sweep's log replaces it; a file that cannot be written says so.
    sweep("2100");
    ASSERT_TRUE(window->saveSweepLog(path));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(csvRows(saved.readAll()).size(), 3u);
    const QString nowhere = dir.filePath(QStringLiteral("no/such/folder/steps.csv"));
    EXPECT_FALSE(window->saveSweepLog(nowhere));
    EXPECT_TRUE(window->statusBar()->currentMessage().startsWith(
        "The sweep log could not be saved in " + nowhere + ": "))
        << window->statusBar()->currentMessage().toStdString();
}

}  // namespace
}  // namespace forms::test
