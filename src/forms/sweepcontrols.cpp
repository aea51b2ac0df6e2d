#include "forms/sweepcontrols.h"

#include <algorithm>
#include <utility>

#include "sweep/freqlist.h"
#include "sweep/listparser.h"
#include "sweep/sweepplan.h"
#include "unit/commands.h"
#include "unit/numbers.h"
#include "unit/unittext.h"

namespace forms {

using sweep::createListFile;
using sweep::dwellMilliseconds;
using sweep::kMaxListEntries;
using sweep::kRangeMargin;
using sweep::LimitedRange;
using sweep::limitToUnitRange;
using sweep::lineNumbersText;
using sweep::linesBeyondUnitRange;
using sweep::ListFile;
using sweep::listFileName;
using sweep::ListLoad;
using sweep::listLoadNotes;
using sweep::readFrequencyList;
using sweep::SweepHost;
using sweep::SweepMachine;
using sweep::SweepPlan;

namespace {

constexpr std::size_t kMaxQuotedText = 40;
// Both written and tested: runListSweep puts it in the Start, Stop and Step fields, and
// restoreSaved and reset recognise a list sweep's leftovers by it.
constexpr const char* kNotApplicable = "N/A";

// A field's text in a status message (messages are UTF-8, fields unit text).
std::string quoted(const std::string& text) {
    if (text.empty()) return "nothing";
    if (text.size() <= kMaxQuotedText) return "\"" + unit::utf8FromUnitText(text) + "\"";
    // Cut before the conversion to UTF-8, so the limit counts unit characters and the cut cannot
    // split a UTF-8 sequence. A text of 50 characters shows its first 40 and then "...".
    return "\"" + unit::utf8FromUnitText(text.substr(0, kMaxQuotedText)) + "...\"";
}

std::string trimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    // For two blanks, "12" and a tab, the first kept position is 2 and the last is 3, so 3 - 2 + 1
    // = 2 characters are taken.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Why a list file was not read, or not created, in the operator's words.
std::string listFileProblem(const std::string& name, ListFile::Status status, std::uint64_t size) {
    switch (status) {
        case ListFile::Status::NotRegular:
            return "The frequency list " + name +
                   " is not a plain file (a link, pipe, device or folder) and was not used. "
                   "Replace it with a text file.";
        case ListFile::Status::TooLarge:
            return "The frequency list " + name + " holds " + std::to_string(size) +
                   " bytes, more than the " + std::to_string(ListFile::kMaxBytes) +
                   " a list may have, and was not read. Keep at most " +
                   std::to_string(kMaxListEntries) + " frequencies in it.";
        // The size plays no part here or for NotRegular, which is why createList can pass 0.
        default:
            return "Cannot open the frequency list " + name +
                   ". Use Edit List to create it for this unit.";
    }
}

}  // namespace

SweepControls::SweepControls(Fields& fields, SweepMachine& machine, sweep::SweepDriver& driver,
                             WindowHooks hooks)
    : m_fields(fields), m_machine(machine), m_driver(driver), m_hooks(std::move(hooks)) {
    // The handler captures this, so it is valid only while these controls exist.
    m_machine.setUnansweredHandler(
        [this](const std::string& command, bool runEnded) { unitSilent(command, runEnded); });
}

void SweepControls::setStartUpState(double mhz) {
    m_stopRequested = false;
    m_machine.setCurrentFrequency(mhz);
    m_dwellMs = 1;
}

// Empty when the text is not a number, which lets callers tell a missing limit from a limit of 0.
// Use lenientField where some number is needed whatever the text.
std::optional<double> SweepControls::strictField(Control field) const {
    return unit::strictNumber(m_fields.text(field));
}

double SweepControls::lenientField(Control field) const {
    return unit::lenientNumber(m_fields.text(field));
}

int SweepControls::dwellFromField() const {
    return dwellMilliseconds(lenientField(Control::txtDwellTime));
}

void SweepControls::unitSilent(const std::string& command, bool runEnded) {
    // The hook is optional; without it the message still names a subject.
    const std::string unit = m_hooks.unitName ? m_hooks.unitName() : std::string("The unit");
    m_fields.showStatus(std::string(runEnded ? "Sweep ended: " : "") + unit + " did not answer \"" +
                        unit::utf8FromUnitText(command) +
                        "\". Check its cable and power, then press Run again.");
}

void SweepControls::showNotSent(double mhz) {
    // Cut to the unit's 16 characters it would set another frequency: nothing was sent.
    m_fields.showStatus("Not sent: " + unit::formatPattern(mhz, unit::Pattern::Freq6) +
                        " MHz does not fit in the unit's " +
                        std::to_string(unit::kMaxCommandLength) +
                        "-character command. Enter a frequency the unit can take.");
}

// Shows the frequency and has it sent; a running sweep goes on from it.
void SweepControls::sendFrequency(double mhz) {
    m_fields.setText(Control::txtCurrentFreq, unit::formatPattern(mhz, unit::Pattern::Freq6));
    // The field already shows the frequency at this point, even when the machine then refuses it,
    // and the status message explains the difference.
    if (!m_machine.goTo(mhz)) showNotSent(mhz);
    m_driver.wake();
}

// beginPass leaves m_listIndex at -1, so the first entry of a pass makes it 0 and the third makes
// it 2.
void SweepControls::sending(double mhz) {
    // A list step goes on from the entry a list sweep was on.
    if (m_listRun) ++m_listIndex;
    m_fields.setText(Control::txtCurrentFreq, unit::formatPattern(mhz, unit::Pattern::Freq6));
}

void SweepControls::notSent(double mhz) {
    // An entry that could not be sent still counts as visited; otherwise m_listIndex would fall
    // behind the plan for the rest of the pass.
    sending(mhz);
    showNotSent(mhz);
}

std::chrono::microseconds SweepControls::dwell() {
    // Read from the field at each call, so a dwell time edited during a run takes effect at the
    // next dwell.
    m_dwellMs = dwellFromField();
    return std::chrono::milliseconds(m_dwellMs);
}

// With five entries m_lastIndex is 4 and the index becomes 5: a step down then lands on 4, the
// last entry, and a step up is cut back to 4 by listStep. If the sweep repeats, beginPass sets the
// index to -1 again.
bool SweepControls::repeats() {
    // After a whole list pass a list step starts beyond its end.
    if (m_listRun) m_listIndex = m_lastIndex + 1;
    return isChecked(Control::optAutoSweep);
}

std::optional<SweepPlan> SweepControls::beginPass(bool first) {
    std::optional<SweepPlan> plan;
    if (m_listRun) {
        // The first pass runs the list Run has just loaded; each later one reads the file again.
        if (!first && !loadList()) return std::nullopt;
        m_listIndex = -1;
        plan = listPlan();
    } else {
        if (!applyRunLimits(first)) return std::nullopt;
        plan = SweepPlan::linear(lenientField(Control::txtStartFreq),
                                 lenientField(Control::txtStopFreq),
                                 lenientField(Control::txtStepSize));
    }
    m_passSteps = plan->stepsPerPass();
    return plan;
}

std::optional<SweepHost::EndCommand> SweepControls::endOfRun(const SweepPlan&) {
    return m_listRun ? endOfListSequence() : endOfRunSequence();
}

void SweepControls::restoreSaved(Control field, const std::string& saved) {
    // Only the placeholder is replaced, so a value the operator typed over it is kept.
    if (m_fields.text(field) == kNotApplicable) {
        m_fields.setText(field, unit::applyPattern(saved, unit::Pattern::Freq6));
    }
}

bool SweepControls::applyRunLimits(bool firstPass) {
    const auto fmin = strictField(Control::txtFmin);
    const auto fmax = strictField(Control::txtFmax);
    // One known limit is enough to demand real numbers in Start and Stop, since other text could
    // not be compared with it. With neither limit known, such text passes here and the plan reads
    // it leniently.
    if (fmin || fmax) {
        const std::pair<Control, const char*> limited[] = {{Control::txtStartFreq, "Start"},
                                                           {Control::txtStopFreq, "Stop"}};
        for (const auto& [field, name] : limited) {
            if (strictField(field)) continue;
            m_fields.showStatus(std::string(firstPass ? "Run not started" : "Sweep ended") +
                                ": the " + name + " field holds " + quoted(m_fields.text(field)) +
                                ", not a frequency. Enter the " + name + " frequency in MHz.");
            return false;
        }
    }
    // Only a bound that moved a value is written, in plain form; a value on a limit stays as
    // typed.
    const auto start = strictField(Control::txtStartFreq);
    const auto stop = strictField(Control::txtStopFreq);
    if (start && stop) {
        // A missing fmin or fmax is passed on as empty.
        const LimitedRange range = limitToUnitRange(*start, *stop, fmin, fmax);
        if (range.startLimited)
            m_fields.setText(Control::txtStartFreq, unit::plainForm(range.start));
        if (range.stopLimited) m_fields.setText(Control::txtStopFreq, unit::plainForm(range.stop));
    }
    return true;
}

SweepHost::EndCommand SweepControls::endOfRunSequence() {
    const std::string start = m_fields.text(Control::txtStartFreq);
    const std::string trimmed = trimBlanks(start);
    // The display and the returned number use the trimmed text, while the command is built from
    // the field's text with its blanks.
    m_fields.setText(Control::txtCurrentFreq, unit::applyPattern(trimmed, unit::Pattern::Freq6));
    // The unit is left at Start, so a later Stop must send Start, not the unit's minimum. The
    // operator's text goes out as typed, not re-formatted.
    return {unit::frequencyCommandFromField(start), unit::lenientNumber(trimmed)};
}

void SweepControls::run() {
    // These come before the list branch below, because runListSweep copies the three fields into
    // the saved values and would otherwise store the placeholder from the previous list sweep.
    restoreSaved(Control::txtStartFreq, m_savedStart);
    restoreSaved(Control::txtStopFreq, m_savedStop);
    restoreSaved(Control::txtStepSize, m_savedStep);
    m_stopRequested = false;
    // In Manual Sweep the run is Stop, then the first step and its dwell.
    const bool manual = isChecked(Control::optManualSweep);
    if (manual) stop();
    if (isChecked(Control::chkListMode)) {
        runListSweep();
        return;
    }
    // Cleared before the machine starts, since its callbacks read it to choose between fields and
    // list.
    m_listRun = false;
    m_machine.run(*this, manual);
    m_driver.wake();
}

// Stopping also shows the machine's current frequency again. When another mode is selected, the
// last line switches to Manual Sweep, whose handler calls stop() a second time; by then the mode
// is already Manual, so the nesting ends there.
void SweepControls::stop() {
    const double mhz = m_machine.currentFrequency();
    m_fields.setText(Control::txtCurrentFreq, unit::formatPattern(mhz, unit::Pattern::Freq6));
    if (!m_machine.stop()) showNotSent(mhz);
    m_stopRequested = true;
    m_driver.wake();
    // Selecting Manual Sweep raises its own handling, which performs Stop once more.
    if (!isChecked(Control::optManualSweep)) m_fields.setChecked(Control::optManualSweep, true);
}

void SweepControls::manualSweepSelected() {
    stop();
    m_fields.setText(Control::txtCurrentFreq,
                     unit::formatPattern(m_machine.currentFrequency(), unit::Pattern::Freq6));
}

void SweepControls::autoSweepSelected() {
    // Nothing to do: a sweep that runs reads the mode at the end of each pass.
}

// A bound that is not a number is skipped. With Start 100 and Stop 200, a step of 10 from 195 asks
// for 205 and gets 200 plus kRangeMargin. Stop is applied last, so it wins if the two are the
// wrong way round.
double SweepControls::stepLimited(double mhz) const {
    if (const auto start = strictField(Control::txtStartFreq)) {
        mhz = std::max(mhz, *start - kRangeMargin);
    }
    if (const auto stop = strictField(Control::txtStopFreq)) {
        mhz = std::min(mhz, *stop + kRangeMargin);
    }
    return mhz;
}

void SweepControls::step(double sign, int listDirection) {
    if (isChecked(Control::chkListMode) && isChecked(Control::optSingleSweep)) {
        // A list step belongs to Manual Sweep, so a single sweep is turned into one first and the
        // test below then succeeds.
        m_fields.setChecked(Control::optManualSweep, true);
    }
    if (isChecked(Control::chkListMode) && isChecked(Control::optManualSweep)) {
        // In Manual Sweep this starts no run: it reads the list file again and stops. m_listIndex
        // is left alone, so listStep moves on from the entry reached before.
        runListSweep();
        listStep(listDirection);
        return;
    }
    // The base is what the field shows, which the operator may have typed over.
    const double step = lenientField(Control::txtStepSize);
    // From 100 with a step of 0.5, stepping down computes 100 - 0.5 = 99.5 and then applies the
    // bounds.
    sendFrequency(stepLimited(lenientField(Control::txtCurrentFreq) + sign * step));
}

void SweepControls::stepUp() {
    step(+1.0, +1);
}

void SweepControls::stepDown() {
    step(-1.0, -1);
}

void SweepControls::reset() {
    const bool listMode = isChecked(Control::chkListMode);
    if (!listMode && m_hooks.refreshUnitInfo) {
        m_hooks.refreshUnitInfo([this] { resetFromFields(false); });
        return;
    }
    resetFromFields(listMode);
}

void SweepControls::resetFromFields(bool listMode) {
    // In list mode Start shows "N/A" once a list sweep ran; it would read as 0 MHz.
    if (listMode && (isChecked(Control::optManualSweep) ||
                     m_fields.text(Control::txtStartFreq) == kNotApplicable)) {
        m_listIndex = 0;
        goToListEntry(0);
        return;
    }
    sendFrequency(lenientField(Control::txtStartFreq));
}

void SweepControls::fieldClicked(Control field) {
    switch (field) {
        case Control::txtStartFreq:
        case Control::txtStopFreq:
        case Control::txtStepSize:
            m_fields.setText(field, unit::applyPattern(m_fields.text(field), unit::Pattern::Freq6));
            break;
        case Control::txtDwellTime:
            m_fields.setText(field, unit::applyPattern(m_fields.text(field), unit::Pattern::Dwell));
            break;
        default:
            // Returns rather than breaks, so that other controls are neither rewritten nor
            // selected.
            return;
    }
    m_fields.selectText(field, 0, 99);
}

void SweepControls::reportListState() {
    const std::string name =
        m_listFileName.empty() ? listFileName(m_fields.text(Control::txtSN)) : m_listFileName;
    switch (m_listState) {
        case ListState::NotLoaded:
            m_fields.showStatus(
                "No frequency list loaded yet: press Run or a Step button to read " + name + ".");
            break;
        case ListState::Unreadable:
            m_fields.showStatus(listFileProblem(name, m_unreadable, m_unreadableSize));
            break;
        // A loaded list gets here only when it has no entries: loadList checks for that, and the
        // indexes passed to goToListEntry are otherwise within the list.
        case ListState::Loaded:
            m_fields.showStatus("The frequency list " + name +
                                " is empty. Use Edit List to add frequencies.");
            break;
    }
}

bool SweepControls::loadList() {
    const ListLoad load = readFrequencyList(m_listFileName);
    if (!load.opened()) {
        m_lastIndex = -1;
        m_listState = ListState::Unreadable;
        m_unreadable = load.file;
        m_unreadableSize = load.fileSize;
        reportListState();
        return false;
    }
    std::copy(load.frequencies.begin(), load.frequencies.end(), m_list.begin());
    m_lastIndex = static_cast<int>(load.frequencies.size()) - 1;
    m_listState = ListState::Loaded;

    std::string notes = listLoadNotes(load);
    const std::string beyond = beyondRangeNote(load);
    if (!beyond.empty()) notes += (notes.empty() ? "" : "; ") + beyond;
    if (!notes.empty()) {
        m_fields.showStatus("Frequency list " + m_listFileName + ": " + notes + ".");
    } else if (m_lastIndex < 0) {
        reportListState();
    }
    return true;
}

std::string SweepControls::beyondRangeNote(const ListLoad& load) const {
    const auto fmin = strictField(Control::txtFmin);
    const auto fmax = strictField(Control::txtFmax);
    const auto lines = linesBeyondUnitRange(load, fmin, fmax);
    if (lines.empty()) return {};
    // The window sends them as the file says, as it always has (the command box sends any
    // frequency too); the operator is told, so none goes out unnoticed.
    std::string bounds;
    if (fmin && fmax) {
        bounds = "outside " + unit::plainForm(*fmin - kRangeMargin) + " to " +
                 unit::plainForm(*fmax + kRangeMargin) + " MHz";
    } else if (fmin) {
        bounds = "below " + unit::plainForm(*fmin - kRangeMargin) + " MHz";
    } else {
        bounds = "above " + unit::plainForm(*fmax + kRangeMargin) + " MHz";
    }
    const bool one = lines.size() == 1;
    return lineNumbersText(lines, lines.size()) + (one ? " lies " : " lie ") + bounds +
           " (this unit's range widened by " + unit::plainForm(kRangeMargin) + " MHz) and " +
           (one ? "is" : "are") + " sent as written; correct " + (one ? "it" : "them") +
           " with Edit List";
}

void SweepControls::goToListEntry(int index) {
    if (index < 0 || index > m_lastIndex) {
        reportListState();
        return;
    }
    sendFrequency(unit::roundToPlainForm(m_list[static_cast<std::size_t>(index)]));
}

SweepHost::EndCommand SweepControls::endOfListSequence() {
    // Start holds the placeholder during a list sweep, so the unit is left at the frequency in
    // txtFmin instead.
    const std::string fmin = m_fields.text(Control::txtFmin);
    const double mhz = unit::lenientNumber(fmin);
    m_fields.setText(Control::txtCurrentFreq, unit::formatPattern(mhz, unit::Pattern::Freq6));
    return {unit::frequencyCommandFromField(fmin), mhz};
}

// Copies the valid entries, so loading the list again does not alter a plan already handed out.
// With m_lastIndex at 2 it copies three entries, and at -1 it makes an empty plan.
SweepPlan SweepControls::listPlan() const {
    return SweepPlan::list(std::vector<double>(
        m_list.begin(), m_list.begin() + static_cast<std::ptrdiff_t>(m_lastIndex + 1)));
}

void SweepControls::runListSweep() {
    m_savedStart = m_fields.text(Control::txtStartFreq);
    m_savedStop = m_fields.text(Control::txtStopFreq);
    m_savedStep = m_fields.text(Control::txtStepSize);
    m_fields.setText(Control::txtStartFreq, kNotApplicable);
    m_fields.setText(Control::txtStopFreq, kNotApplicable);
    m_fields.setText(Control::txtStepSize, kNotApplicable);
    // Taken from txtSN each time, so a list sweep after a change of unit reads that unit's file.
    m_listFileName = listFileName(m_fields.text(Control::txtSN));
    m_stopRequested = false;
    const bool loaded = loadList();
    // In Manual Sweep the work ends with a loaded list and a stopped machine, whether or not the
    // file could be read; step then picks the entry.
    if (isChecked(Control::optManualSweep)) {
        stop();
        return;
    }
    if (!loaded) return;
    // Set before the machine starts, because beginPass and sending depend on it.
    m_listRun = true;
    m_machine.run(*this);
    m_driver.wake();
}

void SweepControls::listStep(int direction) {
    m_listIndex += direction;
    // The upper bound comes first so that an empty list ends at 0 and not at -1: with m_lastIndex
    // at -1, index 1 becomes -1 and then 0. goToListEntry finds 0 beyond the end and reports the
    // list's state.
    if (m_listIndex > m_lastIndex) m_listIndex = m_lastIndex;
    if (m_listIndex < 0) m_listIndex = 0;
    goToListEntry(m_listIndex);
}

ListFile::Status SweepControls::createList(const std::string& name) {
    const ListFile::Status status = createListFile(name);
    if (status == ListFile::Status::NotRegular) {
        m_fields.showStatus(listFileProblem(name, status, 0));
    } else if (status != ListFile::Status::Open) {
        m_fields.showStatus("Cannot create the frequency list " + name +
                            " in the current folder. Check that the folder is writable.");
    }
    return status;
}

void SweepControls::listModeToggled() {
    if (isChecked(Control::chkListMode)) {
        createList(listFileName(m_fields.text(Control::txtSN)));
    } else if (m_hooks.startUpSequence) {
        m_hooks.startUpSequence([this] { stop(); });
        return;
    }
    stop();
}

void SweepControls::editList() {
    m_listFileName = listFileName(m_fields.text(Control::txtSN));
    // An editor would follow a planted link and let the operator write where it points.
    if (createList(m_listFileName) == ListFile::Status::NotRegular) return;
    // A missing hook is treated like an editor that failed to start. Failures of createList other
    // than NotRegular do not prevent the attempt.
    if (!m_hooks.openEditor || !m_hooks.openEditor(m_listFileName)) {
        m_fields.showStatus("Could not start a text editor for " + m_listFileName +
                            ". Open the file with any text editor.");
    }
}

}  // namespace forms
