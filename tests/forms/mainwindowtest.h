#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/mainwindow.h"
#include "recordingplatform.h"
#include "sim/simhidplatform.h"
#include "unit/channel.h"

namespace forms::test {

// The 19 commands of one unit information refresh, in order.
inline const std::vector<std::string> kRefreshCommands = {
    "R0000", "R0001", "R0003", "R0004", "R0005", "R0006", "R0007", "R0011", "R0012", "R0013",
    "R0016", "R0017", "R0029", "R0043", "R0044", "R0045", "R0048", "?",     "T",
};

inline std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The real main window over simulated units that answer at once; ending the program only
// raises a flag.
class MainWindowTest : public ::testing::Test {
  protected:
    MainWindowTest() { sim.setDefaultLatency(std::chrono::microseconds{0}); }

    // Adds a simulated unit, its factory settings changed by edit.
    int addUnit(const std::function<void(sim::UnitConfig&)>& edit = {}) {
        sim::UnitConfig config;
        if (edit) edit(config);
        return sim.addUnit(std::move(config));
    }

    MainWindow& create() {
        window = std::make_unique<MainWindow>(recorder);
        window->setEndProgram([this] { ++ends; });
        return *window;
    }
    // Runs the load handling without showing the window.
    MainWindow& load() {
        create().load();
        return *window;
    }
    // The whole start-up, then the window is made the active one so that focus and keys work.
    MainWindow& startActive() {
        create().start();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *window;
    }

    template <class T = QWidget>
    T* control(const char* name) const {
        T* found = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    std::string text(const char* name) const {
        if (auto* edit = window->findChild<QLineEdit*>(QLatin1String(name)); edit != nullptr)
            return edit->text().toStdString();
        return control<QComboBox>(name)->currentText().toStdString();
    }
    void click(const char* name) {
        QTest::mouseClick(control<QAbstractButton>(name), Qt::LeftButton);
    }
    void typeCommand(const std::string& command) {
        QLineEdit* edit = control<QComboBox>("cboCommand")->lineEdit();
        edit->clear();
        QTest::keyClicks(edit, QString::fromStdString(command));
    }

    sim::SimHidPlatform sim;
    RecordingPlatform recorder{sim};
    std::unique_ptr<MainWindow> window;
    int ends = 0;
};

}  // namespace forms::test
