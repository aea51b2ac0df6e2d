#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fakefields.h"
#include "forms/fields.h"
#include "forms/sweepcontrols.h"
#include "sweep/pumpdriver.h"
#include "sweep/sweepmachine.h"
#include "sweepfixture.h"

namespace forms::test {

using sweeptest::Sent;
using sweeptest::UnitOnFakeClock;
using testsupport::FakePump;
using Ms = std::chrono::milliseconds;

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
    SweepControls controls{fields, machine, driver,
                           WindowHooks{
                               [this](const std::function<void()>& then) {
                                   ++refreshes;
                                   then();
                               },
                               [this](const std::function<void()>& then) {
                                   ++startUps;
                                   then();
                               },
                               [this](const std::string& name) {
                                   editorFiles.push_back(name);
                                   return editorStarts;
                               },
                               [] { return std::string("unit 1 (QUOR-2-20)"); },
                           }};
};

}  // namespace forms::test
