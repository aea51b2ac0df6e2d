#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/eventpump.h"
#include "sim/nullunitlist.h"
#include "sim/simhidplatform.h"
#include "sweep/sweepengine.h"
#include "unit/fields.h"
#include "usb/unitlistview.h"
#include "usb/usblink.h"

namespace sweeptest {

using unit::Control;
using Ms = std::chrono::milliseconds;

// The window's fields as plain values. Like the real window, a change of an option button or of
// the List Mode check box raises the engine's handling; the three sweep modes exclude each other.
class FakeFields : public unit::Fields {
  public:
    sweep::SweepEngine* engine = nullptr;
    std::map<Control, std::string> texts;
    std::map<Control, bool> checked;
    std::vector<std::string> statuses;
    Control selectedField = Control::cmdexit;
    std::pair<int, int> selection{-1, -1};

    std::string text(Control c) const override {
        const auto it = texts.find(c);
        return it == texts.end() ? std::string() : it->second;
    }
    void setText(Control c, const std::string& t) override { texts[c] = t; }
    bool isVisible(Control) const override { return true; }
    void setVisible(Control, bool) override {}
    unit::Rgb textColor(Control) const override { return {}; }
    void setTextColor(Control, unit::Rgb) override {}
    bool isChecked(Control c) const override {
        const auto it = checked.find(c);
        return it != checked.end() && it->second;
    }
    void setChecked(Control c, bool on) override {
        if (isChecked(c) == on) return;
        const bool isMode = c == Control::optAutoSweep || c == Control::optSingleSweep ||
                            c == Control::optManualSweep;
        if (isMode && on) {
            checked[Control::optAutoSweep] = false;
            checked[Control::optSingleSweep] = false;
            checked[Control::optManualSweep] = false;
        }
        checked[c] = on;
        if (!engine) return;
        if (c == Control::optAutoSweep && on) engine->autoSweepSelected();
        if (c == Control::optManualSweep && on) engine->manualSweepSelected();
        if (c == Control::chkListMode) engine->listModeToggled();
    }
    void selectText(Control c, int start, int length) override {
        selectedField = c;
        selection = {start, length};
    }
    void showStatus(const std::string& message) override { statuses.push_back(message); }

    std::string lastStatus() const { return statuses.empty() ? std::string() : statuses.back(); }
    // Sets the mode without raising the selection handling, as a starting state.
    void setMode(Control mode) {
        checked[Control::optAutoSweep] = mode == Control::optAutoSweep;
        checked[Control::optSingleSweep] = mode == Control::optSingleSweep;
        checked[Control::optManualSweep] = mode == Control::optManualSweep;
    }
};

// Fake time: waiting jumps to the deadline or to the next scripted operator action, whichever
// comes first, and runs that action as the window would run the handler of an event.
class FakePump : public core::EventPump {
  public:
    std::function<void()> beforeEachCall;  // lets the test stamp what was sent with the time
    int waits = 0;
    int pendingCalls = 0;

    Clock::time_point now() const override {
        if (beforeEachCall) beforeEachCall();
        return m_now;
    }
    void processPendingEvents() override {
        if (beforeEachCall) beforeEachCall();
        if (++pendingCalls > kRunaway) throw std::runtime_error("the sweep never waits");
        runDue();
    }
    void waitForEventsUntil(Clock::time_point deadline) override {
        if (beforeEachCall) beforeEachCall();
        if (++waits > kRunaway) throw std::runtime_error("the sweep never ends");
        if (!m_actions.empty() && m_actions.begin()->first <= deadline) {
            m_now = std::max(m_now, m_actions.begin()->first);
            runDue();
        } else {
            m_now = std::max(m_now, deadline);
        }
    }

    // Runs action when the fake clock reaches t (counted from the start of the test).
    void at(Ms t, std::function<void()> action) {
        m_actions.emplace(kOrigin + t, std::move(action));
    }
    Ms elapsed() const { return std::chrono::duration_cast<Ms>(m_now - kOrigin); }

  private:
    static constexpr int kRunaway = 100000;
    static constexpr Clock::time_point kOrigin = Clock::time_point{} + std::chrono::hours(1);

    void runDue() {
        while (!m_actions.empty() && m_actions.begin()->first <= m_now) {
            auto action = std::move(m_actions.begin()->second);
            m_actions.erase(m_actions.begin());
            action();
        }
    }

    Clock::time_point m_now = kOrigin;
    std::multimap<Clock::time_point, std::function<void()>> m_actions;
};

struct Sent {
    Ms at;
    std::string command;
    bool operator==(const Sent&) const = default;
};

inline void PrintTo(const Sent& s, std::ostream* os) {
    *os << s.command << "@" << s.at.count() << "ms";
}

// One simulated unit answering at once, the window's sweep fields as start-up leaves them
// (Fmin 2000, Fmax 4000, Start 2000, Stop 2100, Step 50, Dwell 20, Auto Sweep) and the engine.
class SweepFixture : public ::testing::Test {
  public:
    SweepFixture() {
        platform.setDefaultLatency(std::chrono::microseconds(0));
        platform.addUnit();
        link.findUnits();
        platform.clearCommandLog();
        pump.beforeEachCall = [this] { stampSent(); };

        fields.engine = &engine;
        fields.texts = {
            {Control::txtSN, "4711"},
            {Control::txtFmin, "2000.000"},
            {Control::txtFmax, "4000.000"},
            {Control::txtStartFreq, "2000.000000"},
            {Control::txtStopFreq, "2100.000000"},
            {Control::txtStepSize, "50.000000"},
            {Control::txtDwellTime, "20.0"},
            {Control::txtCurrentFreq, "2000.000000"},
        };
        fields.setMode(Control::optAutoSweep);
        engine.setCurrentFrequency(2000.0);
    }

    // Every command the unit received so far, with the fake time it went out at.
    const std::vector<Sent>& sent() {
        stampSent();
        return m_sent;
    }
    std::vector<std::string> commands() {
        std::vector<std::string> out;
        for (const auto& s : sent()) out.push_back(s.command);
        return out;
    }
    void clearSent() {
        platform.clearCommandLog();
        m_sent.clear();
    }
    void setText(Control c, std::string t) { fields.texts[c] = std::move(t); }

    sim::SimHidPlatform platform;
    sim::NullUnitList unitList;
    usb::UsbLink link{platform, unitList};
    FakeFields fields;
    FakePump pump;
    int refreshes = 0;
    int startUps = 0;
    std::vector<std::string> editorFiles;
    bool editorStarts = true;
    sweep::SweepEngine engine{fields, link, pump,
                              sweep::WindowHooks{
                                  [this] { ++refreshes; },
                                  [this] { ++startUps; },
                                  [this](const std::string& name) {
                                      editorFiles.push_back(name);
                                      return editorStarts;
                                  },
                              }};

  private:
    // Time only moves inside the pump, so whatever the unit received since the pump's last call
    // went out at the present fake time.
    void stampSent() {
        const auto& log = platform.commandLog();
        for (std::size_t i = m_sent.size(); i < log.size(); ++i) {
            m_sent.push_back({pump.elapsed(), log[i].command});
        }
    }
    std::vector<Sent> m_sent;
};

}  // namespace sweeptest
