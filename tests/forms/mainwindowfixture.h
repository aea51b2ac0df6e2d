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
#include "sim/simhidplatform.h"
#include "support/recordingplatform.h"
#include "support/refreshcommands.h"
#include "unit/windowexchange.h"

namespace forms::test {

using testsupport::kRefreshCommands;
using testsupport::RecordingPlatform;

inline std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The window's exchanges run on its worker's thread: waits until the jobs a click started (and
// the clicks that waited for them) have ended and their writes reached the widgets.
inline void settle(const MainWindow& window) {
    EXPECT_TRUE(QTest::qWaitFor([&window] { return !window.exchangesPending(); }, 20000));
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
    void settle() { test::settle(*window); }
    // Runs the load handling without showing the window.
    MainWindow& load() {
        create().load();
        settle();
        return *window;
    }
    // The whole start-up, then the window is made the active one so that focus and keys work.
    MainWindow& startActive() {
        create().start();
        settle();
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
        settle();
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
