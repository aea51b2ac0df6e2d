#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/eventpump.h"
#include "sweep/listfile.h"
#include "sweep/listparser.h"
#include "unit/fields.h"
#include "usb/exchanger.h"

namespace sweep {

// What the sweep needs of the rest of the window besides its fields and the command path.
struct WindowHooks {
    std::function<void()> refreshUnitInfo;  // the unit information refresh
    std::function<void()> startUpSequence;  // steps 1 to 7 of the window's start-up
    // Opens the list file in the system text editor without waiting; false when it cannot start.
    std::function<bool(const std::string& fileName)> openEditor;
};

// Frequency setting, stepping, linear sweeps and the frequency-list mode of the main window. The
// window calls one function per control the operator (or the program) acts on; a sweep runs inside
// run() and waits its dwells in the event pump, so the other controls act during it.
class SweepEngine {
  public:
    SweepEngine(unit::Fields& fields, usb::Exchanger& exchanger, core::EventPump& pump,
                WindowHooks hooks);

    // Run: a linear sweep from Start to Stop (or, in list mode, through the unit's list), once or
    // repeated, or in Manual Sweep only the Stop it performs.
    void run();
    // Stop: sends the current frequency, selects Manual Sweep and ends a running sweep after the
    // dwell in progress.
    void stop();
    // Reset: back to Start (in list mode to the list's first entry).
    void reset();
    // Step Up, Step Down: one step from the frequency shown (in manual list mode one list entry).
    void stepUp();
    void stepDown();
    void autoSweepSelected();    // Auto Sweep became selected
    void manualSweepSelected();  // Manual Sweep became selected: Stop, then show the frequency
    // A click into Start, Stop, Step or Dwell: the field in its pattern, its text selected.
    void fieldClicked(unit::Control field);
    // List Mode checked (the unit's list file is created) or unchecked (the start-up sequence
    // runs again); Stop follows either way.
    void listModeToggled();
    // Edit List: creates the unit's list file if needed and opens it in a text editor.
    void editList();

    // What start-up sets: no stop requested, a dwell of 1 ms, the running frequency at mhz.
    void setStartUpState(double mhz);
    // The running frequency: what the next step, Stop or Reset starts from. Setting it sends
    // nothing.
    double currentFrequency() const { return m_currentMhz; }
    void setCurrentFrequency(double mhz) { m_currentMhz = mhz; }
    bool stopRequested() const { return m_stopRequested; }
    // The dwell of the step in progress, in milliseconds. A handler run during the wait (a nested
    // Run) may change it, and the wait follows the change.
    int dwellMs() const { return m_dwellMs; }
    void setDwellMs(int ms) { m_dwellMs = ms; }
    // Waits the dwell (dwellMs, read again after every handled event) while the window stays
    // usable.
    void waitDwell();

  private:
    void waitMs(std::optional<int> fixedMs);
    void runListSweep();
    void listStep(int direction);
    void sendCurrentFreq();
    void endOfRunSequence();
    void endOfListSequence();
    void waitBetweenEmptyPasses();
    bool applyRunLimits(bool firstPass);
    void applyStepLimits();
    void linearStep(double sign);
    void step(double sign, int listDirection);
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
    usb::Exchanger& m_unit;
    core::EventPump& m_pump;
    WindowHooks m_hooks;

    double m_currentMhz = 0.0;
    bool m_stopRequested = false;
    int m_dwellMs = 1;
    // The list as last loaded: entries 0 to m_lastIndex (-1: none), and the entry a list sweep or
    // list step is at.
    std::array<double, kMaxListEntries> m_list{};
    int m_lastIndex = -1;
    int m_listIndex = 0;
    // Start, Stop and Step as they were before a list sweep wrote "N/A" into them.
    std::string m_savedStart, m_savedStop, m_savedStep;
    std::string m_listFileName;

    enum class ListState { NotLoaded, Unreadable, Loaded };
    ListState m_listState = ListState::NotLoaded;
    ListFile::Status m_unreadable = ListFile::Status::Missing;  // why, when Unreadable
    std::uint64_t m_unreadableSize = 0;
};

}  // namespace sweep
