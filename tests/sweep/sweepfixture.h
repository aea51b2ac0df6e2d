#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/simhidplatform.h"
#include "support/fakefields.h"
#include "support/fakepump.h"
#include "sweep/pumpdriver.h"
#include "sweep/sweepcontrols.h"
#include "sweep/sweepmachine.h"
#include "unit/fields.h"
#include "usb/usblink.h"

namespace sweeptest {

using unit::Control;
using Ms = std::chrono::milliseconds;

using testsupport::FakeFields;
using testsupport::FakePump;

struct Sent {
    Ms at;
    std::string command;
    bool operator==(const Sent&) const = default;
};

inline void PrintTo(const Sent& s, std::ostream* os) {
    *os << s.command << "@" << s.at.count() << "ms";
}

// One simulated unit answering at once, on a fake clock; what it received, and when.
class UnitOnFakeClock : public ::testing::Test {
  public:
    UnitOnFakeClock() {
        platform.setDefaultLatency(std::chrono::microseconds(0));
        platform.addUnit();
        link.findUnits();
        platform.clearCommandLog();
        pump.beforeEachCall = [this] { stampSent(); };
        pump.callLimit = FakePump::kRunawayCalls;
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

    sim::SimHidPlatform platform;
    usb::UsbLink link{platform};
    FakePump pump;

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

// The window's sweep fields as start-up leaves them (Fmin 2000, Fmax 4000, Start 2000, Stop
// 2100, Step 50, Dwell 20, Auto Sweep) and the sweep controls, on the window's machine driven
// from the fake pump: an operation returns when what it started has ended, and one run from a
// scripted action (a handler during a sweep) is driven by the sweep already running.
class SweepFixture : public UnitOnFakeClock {
  public:
    SweepFixture() {
        // What the window connects to the sweep options and List Mode.
        fields.onToggled(Control::optAutoSweep, [this](bool on) {
            if (on) controls.autoSweepSelected();
        });
        fields.onToggled(Control::optManualSweep, [this](bool on) {
            if (on) controls.manualSweepSelected();
        });
        fields.onToggled(Control::chkListMode, [this](bool) { controls.listModeToggled(); });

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
        controls.setCurrentFrequency(2000.0);
    }

    void setText(Control c, std::string t) { fields.texts[c] = std::move(t); }

    FakeFields fields;
    int refreshes = 0;
    int startUps = 0;
    std::vector<std::string> editorFiles;
    bool editorStarts = true;
    sweep::SweepMachine machine{sweep::SweepOptions{.stopSendsCurrent = true, .nestedRuns = true}};
    sweep::PumpDriver driver{machine, link, pump};
    sweep::SweepControls controls{fields, machine, driver,
                                  sweep::WindowHooks{
                                      [this] { ++refreshes; },
                                      [this] { ++startUps; },
                                      [this](const std::string& name) {
                                          editorFiles.push_back(name);
                                          return editorStarts;
                                      },
                                      [] { return std::string("unit 1 (QUOR-2-20)"); },
                                  }};
};

}  // namespace sweeptest
