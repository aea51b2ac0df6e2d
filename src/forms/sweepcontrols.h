#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "forms/fields.h"
#include "sweep/listfile.h"
#include "sweep/listparser.h"
#include "sweep/sweepdriver.h"
#include "sweep/sweepmachine.h"

namespace forms {

// What the sweep needs of the rest of the window besides its fields and the command path.
struct WindowHooks {
    // The unit information refresh, and steps 1 to 7 of the window's start-up. Each may run after
    // the call has returned (the window exchanges on a thread of its own); `then` runs when it
    // has ended, and what follows it in a handler goes there.
    std::function<void(std::function<void()> then)> refreshUnitInfo;
    std::function<void(std::function<void()> then)> startUpSequence;
    // Opens the list file in the system text editor without waiting; false when it cannot start.
    std::function<bool(const std::string& fileName)> openEditor;
    // The current unit as the operator knows it ("unit 1 (QUOR-2-20)"), for a unit that stopped
    // answering.
    std::function<std::string()> unitName;
};

// What the window's sweep controls do: Run, Stop, Reset, Step Up and Down, the sweep modes, the
// clicks into the sweep fields, List Mode and Edit List. Every frequency goes out through the
// sweep machine, whose runs read this window's fields (it is their SweepHost); a driver sends
// what the machine makes due, so no handler here waits for a unit or for a dwell.
class SweepControls : private sweep::SweepHost {
  public:
    // The machine must allow nested runs (a second Run while one runs).
    SweepControls(Fields& fields, sweep::SweepMachine& machine, sweep::SweepDriver& driver,
                  WindowHooks hooks);

    // Run: a linear sweep from Start to Stop (or, in list mode, through the unit's list), once or
    // repeated, or in Manual Sweep the Stop it performs and the first step.
    void run();
    // Stop: sends the current frequency, selects Manual Sweep and ends a running sweep at once.
    void stop();
    // Reset: back to Start (in list mode to the list's first entry).
    void reset();
    // Step Up, Step Down: one step from the frequency shown (in manual list mode one list entry).
    void stepUp();
    void stepDown();
    void autoSweepSelected();    // Auto Sweep became selected
    void manualSweepSelected();  // Manual Sweep became selected: Stop, then show the frequency
    // A click into Start, Stop, Step or Dwell: the field in its pattern, its text selected.
    void fieldClicked(Control field);
    // List Mode checked (the unit's list file is created) or unchecked (the start-up sequence
    // runs again); Stop follows either way.
    void listModeToggled();
    // Edit List: creates the unit's list file if needed and opens it in a text editor.
    void editList();

    // What start-up sets: no stop requested, a dwell of 1 ms, the running frequency at mhz.
    void setStartUpState(double mhz);
    // The running frequency: what the next step, Stop or Reset starts from. Setting it sends
    // nothing.
    double currentFrequency() const { return m_machine.currentFrequency(); }
    void setCurrentFrequency(double mhz) { m_machine.setCurrentFrequency(mhz); }
    // Whether Stop came after the last Run (Run in Manual Sweep performs Stop itself).
    bool stopRequested() const { return m_stopRequested; }
    // The dwell of the latest step, in milliseconds, as read from the Dwell field.
    int dwellMs() const { return m_dwellMs; }
    bool sweepRunning() const { return m_machine.running(); }
    // The steps of the pass begun last (nullopt: one that never ends by itself, or none yet).
    std::optional<std::uint64_t> passSteps() const { return m_passSteps; }

  private:
    // SweepHost: what a run asks of the fields.
    std::optional<sweep::SweepPlan> beginPass(bool first) override;
    bool repeats() override;
    std::chrono::microseconds dwell() override;
    std::optional<EndCommand> endOfRun(const sweep::SweepPlan& lastPass) override;
    void sending(double mhz) override;
    void notSent(double mhz) override;

    void unitSilent(const std::string& command, bool runEnded);
    void sendFrequency(double mhz);
    void showNotSent(double mhz);
    EndCommand endOfRunSequence();
    EndCommand endOfListSequence();
    void runListSweep();
    void listStep(int direction);
    void resetFromFields(bool listMode);
    bool applyRunLimits(bool firstPass);
    double stepLimited(double mhz) const;
    void step(double sign, int listDirection);
    bool loadList();
    // The list lines beyond the unit's range, for the load's report; empty when there are none.
    std::string beyondRangeNote(const sweep::ListLoad& load) const;
    sweep::SweepPlan listPlan() const;
    sweep::ListFile::Status createList(const std::string& name);
    void goToListEntry(int index);
    void reportListState();
    void restoreSaved(Control field, const std::string& saved);
    int dwellFromField() const;
    std::optional<double> strictField(Control field) const;
    double lenientField(Control field) const;
    bool isChecked(Control c) const { return m_fields.isChecked(c); }

    Fields& m_fields;
    sweep::SweepMachine& m_machine;
    sweep::SweepDriver& m_driver;
    WindowHooks m_hooks;

    bool m_stopRequested = false;
    int m_dwellMs = 1;
    bool m_listRun = false;  // the run going on sweeps the list
    std::optional<std::uint64_t> m_passSteps;
    // The list as last loaded: entries 0 to m_lastIndex (-1: none), and the entry a list step is
    // at.
    std::array<double, sweep::kMaxListEntries> m_list{};
    int m_lastIndex = -1;
    int m_listIndex = 0;
    // Start, Stop and Step as they were before a list sweep wrote "N/A" into them.
    std::string m_savedStart, m_savedStop, m_savedStep;
    std::string m_listFileName;

    enum class ListState { NotLoaded, Unreadable, Loaded };
    ListState m_listState = ListState::NotLoaded;
    sweep::ListFile::Status m_unreadable =
        sweep::ListFile::Status::Missing;  // why, when Unreadable
    std::uint64_t m_unreadableSize = 0;
};

}  // namespace forms
