#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/eventpump.h"
#include "sweep/listfile.h"
#include "unit/channel.h"
#include "unit/fields.h"

namespace sweep {

// What the sweep needs of the rest of the window besides its fields and the command path.
struct WindowHooks {
    std::function<void()> RefreshUnitInfo;  // the unit information refresh
    std::function<void()> startUpSequence;  // steps 1 to 7 of the window's start-up
    // Opens the list file in the system text editor without waiting; false when it cannot start.
    std::function<bool(const std::string& fileName)> openEditor;
};

// Frequency setting, stepping, linear sweeps and the frequency-list mode. The handlers are called
// by the window when the operator (or the program) acts on the named control.
class SweepEngine {
  public:
    SweepEngine(unit::Fields& fields, unit::Channel& channel, core::EventPump& pump,
                WindowHooks hooks);

    void cmdRunSweep_Click();
    void cmdStopSweep_Click();
    void cmdResetSweep_Click();
    void cmdStepUp_Click();
    void cmdStepDown_Click();
    void optAutoSweep_Selected();            // raised when Auto Sweep becomes selected
    void optManualSweep_Selected();          // raised when Manual Sweep becomes selected
    void fieldClicked(unit::Control field);  // txtStartFreq, txtStopFreq, txtStepSize, txtDwellTime
    void chkListMode_Click();                // raised when List Mode becomes checked or unchecked
    void cmdEditList_Click();

    void RunListSweep();
    void ListStepUp();
    void ListStepDown();

    // Waits Milliseconds (re-read after every handled event) while the window stays usable.
    void delay(const int& Milliseconds);

    // Sweep state of the window.
    double CurrentFreq = 0.0;
    bool StopFlag = false;
    int Milliseconds = 1;
    std::array<double, 1001> FreqList{};
    int counter = -1;
    int x = 0;
    std::string StartSave, StopSave, StepSave, FileName;

  private:
    void sendCurrentFreq();
    void endOfRunSequence();
    void endOfListSequence();
    void waitBetweenEmptyPasses();
    bool applyRunLimits(bool firstPass);
    void applyStepLimits();
    void linearStep(double sign);
    void listStep(int direction);
    bool loadList();
    ListFile::Status createList(const std::string& name);
    void goToListEntry(int index);
    void reportListState();
    void restoreSaved(unit::Control field, const std::string& saved);
    int dwellFromField() const;
    std::optional<double> strictField(unit::Control field) const;
    double lenientField(unit::Control field) const;
    bool isChecked(unit::Control c) const { return m_fields.isChecked(c); }

    unit::Fields& m_fields;
    unit::Channel& m_channel;
    core::EventPump& m_pump;
    WindowHooks m_hooks;
    enum class ListState { NotLoaded, Unreadable, Loaded };
    ListState m_listState = ListState::NotLoaded;
    ListFile::Status m_unreadable = ListFile::Status::Missing;  // why, when Unreadable
    std::uint64_t m_unreadableSize = 0;
};

}  // namespace sweep
