#include "sweep/sweepengine.h"

#include <algorithm>
#include <utility>

#include "sweep/freqlist.h"
#include "sweep/sweepplan.h"
#include "unit/commands.h"
#include "unit/numbers.h"
#include "unit/unittext.h"

namespace sweep {

using unit::Control;

namespace {

// Passes that send nothing still give the window one dwell, and never less than this, so a
// repeating sweep over nothing does not spin the processor.
constexpr int kMinEmptyPassWaitMs = 20;
constexpr std::size_t kMaxQuotedText = 40;
constexpr const char* kNotApplicable = "N/A";

// A field's text in a status message (messages are UTF-8, fields unit text).
std::string quoted(const std::string& text) {
    if (text.empty()) return "nothing";
    if (text.size() <= kMaxQuotedText) return "\"" + unit::utf8FromUnitText(text) + "\"";
    return "\"" + unit::utf8FromUnitText(text.substr(0, kMaxQuotedText)) + "...\"";
}

std::string trimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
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
        default:
            return "Cannot open the frequency list " + name +
                   ". Use Edit List to create it for this unit.";
    }
}

}  // namespace

SweepEngine::SweepEngine(unit::Fields& fields, usb::Exchanger& exchanger, core::EventPump& pump,
                         WindowHooks hooks)
    : m_fields(fields), m_unit(exchanger), m_pump(pump), m_hooks(std::move(hooks)) {}

void SweepEngine::setStartUpState(double mhz) {
    m_stopRequested = false;
    m_currentMhz = mhz;
    m_dwellMs = 1;
}

std::optional<double> SweepEngine::strictField(Control field) const {
    return unit::strictNumber(m_fields.text(field));
}

double SweepEngine::lenientField(Control field) const {
    return unit::lenientNumber(m_fields.text(field));
}

int SweepEngine::dwellFromField() const {
    return dwellMilliseconds(lenientField(Control::txtDwellTime));
}

void SweepEngine::sendCurrentFreq() {
    m_fields.setText(Control::txtCurrentFreq,
                     unit::formatPattern(m_currentMhz, unit::Pattern::Freq6));
    const std::string command = unit::frequencyCommand(m_currentMhz);
    if (command.empty()) {
        // Cut to the unit's 16 characters it would set another frequency: send nothing.
        m_fields.showStatus("Not sent: " + unit::formatPattern(m_currentMhz, unit::Pattern::Freq6) +
                            " MHz does not fit in the unit's " +
                            std::to_string(unit::kMaxCommandLength) +
                            "-character command. Enter a frequency the unit can take.");
        return;
    }
    m_unit.exchange(command);
}

void SweepEngine::waitDwell() {
    waitMs(std::nullopt);
}

// Waits fixedMs, or without it the dwell, from now while the window handles its events.
void SweepEngine::waitMs(std::optional<int> fixedMs) {
    const auto start = m_pump.now();
    for (;;) {
        // The dwell is read again every time round: a handler run while waiting may change it.
        const auto deadline = start + std::chrono::milliseconds(fixedMs.value_or(m_dwellMs));
        if (m_pump.now() >= deadline) return;
        m_pump.waitForEventsUntil(deadline);
    }
}

void SweepEngine::waitBetweenEmptyPasses() {
    waitMs(std::max(dwellFromField(), kMinEmptyPassWaitMs));
}

void SweepEngine::restoreSaved(Control field, const std::string& saved) {
    if (m_fields.text(field) == kNotApplicable) {
        m_fields.setText(field, unit::applyPattern(saved, unit::Pattern::Freq6));
    }
}

bool SweepEngine::applyRunLimits(bool firstPass) {
    const auto fmin = strictField(Control::txtFmin);
    const auto fmax = strictField(Control::txtFmax);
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
    // Each test reads its field afresh, so a later test sees what an earlier one wrote.
    auto limit = [this](Control field, bool below, double bound) {
        const auto value = strictField(field);
        if (value && (below ? *value < bound : *value > bound)) {
            m_fields.setText(field, unit::plainForm(bound));
        }
    };
    if (fmin) limit(Control::txtStartFreq, true, *fmin - kRangeMargin);
    if (fmax) limit(Control::txtStartFreq, false, *fmax + kRangeMargin);
    if (fmax) limit(Control::txtStopFreq, false, *fmax + kRangeMargin);
    if (fmin) limit(Control::txtStopFreq, true, *fmin - kRangeMargin);
    return true;
}

void SweepEngine::endOfRunSequence() {
    const std::string start = m_fields.text(Control::txtStartFreq);
    const std::string trimmed = trimBlanks(start);
    m_fields.setText(Control::txtCurrentFreq, unit::applyPattern(trimmed, unit::Pattern::Freq6));
    // The unit is left at Start, so a later Stop must send Start, not the unit's minimum.
    m_currentMhz = unit::lenientNumber(trimmed);
    // The operator's text goes out as typed, not re-formatted.
    m_unit.exchange(unit::frequencyCommandFromField(start));
}

void SweepEngine::run() {
    restoreSaved(Control::txtStartFreq, m_savedStart);
    restoreSaved(Control::txtStopFreq, m_savedStop);
    restoreSaved(Control::txtStepSize, m_savedStep);
    m_stopRequested = false;
    for (bool firstPass = true;; firstPass = false) {
        if (isChecked(Control::optManualSweep)) stop();
        if (isChecked(Control::chkListMode)) {
            runListSweep();
            return;
        }
        if (!applyRunLimits(firstPass)) return;
        const double start = lenientField(Control::txtStartFreq);
        const double stop = lenientField(Control::txtStopFreq);
        const double step = lenientField(Control::txtStepSize);
        m_currentMhz = start;
        bool stepped = false;
        // The running frequency is re-read at every test: a Step or Reset run during the dwell
        // moves it.
        while (step < 0 ? m_currentMhz >= stop : m_currentMhz <= stop) {
            m_pump.processPendingEvents();
            sendCurrentFreq();
            m_dwellMs = dwellFromField();
            waitDwell();
            if (m_stopRequested) return;
            m_pump.processPendingEvents();
            m_currentMhz += step;
            stepped = true;
        }
        if (!isChecked(Control::optAutoSweep)) break;
        if (!stepped) {
            waitBetweenEmptyPasses();
            if (m_stopRequested) return;
        }
    }
    endOfRunSequence();
}

void SweepEngine::stop() {
    sendCurrentFreq();
    // Selecting Manual Sweep raises its own handling, which performs Stop once more.
    if (!isChecked(Control::optManualSweep)) m_fields.setChecked(Control::optManualSweep, true);
    m_stopRequested = true;
}

void SweepEngine::manualSweepSelected() {
    stop();
    m_fields.setText(Control::txtCurrentFreq,
                     unit::formatPattern(m_currentMhz, unit::Pattern::Freq6));
}

void SweepEngine::autoSweepSelected() {
    m_pump.processPendingEvents();
}

void SweepEngine::applyStepLimits() {
    if (const auto start = strictField(Control::txtStartFreq)) {
        m_currentMhz = std::max(m_currentMhz, *start - kRangeMargin);
    }
    if (const auto stop = strictField(Control::txtStopFreq)) {
        m_currentMhz = std::min(m_currentMhz, *stop + kRangeMargin);
    }
}

void SweepEngine::linearStep(double sign) {
    const double step = lenientField(Control::txtStepSize);
    // The base is what the field shows, which the operator may have typed over.
    m_currentMhz = lenientField(Control::txtCurrentFreq) + sign * step;
    applyStepLimits();
    sendCurrentFreq();
}

void SweepEngine::step(double sign, int listDirection) {
    if (isChecked(Control::chkListMode) && isChecked(Control::optSingleSweep)) {
        m_fields.setChecked(Control::optManualSweep, true);
    }
    if (isChecked(Control::chkListMode) && isChecked(Control::optManualSweep)) {
        runListSweep();
        listStep(listDirection);
        return;
    }
    linearStep(sign);
}

void SweepEngine::stepUp() {
    step(+1.0, +1);
}

void SweepEngine::stepDown() {
    step(-1.0, -1);
}

void SweepEngine::reset() {
    const bool listMode = isChecked(Control::chkListMode);
    if (!listMode && m_hooks.refreshUnitInfo) m_hooks.refreshUnitInfo();
    // In list mode Start shows "N/A" once a list sweep ran; it would read as 0 MHz.
    if (listMode && (isChecked(Control::optManualSweep) ||
                     m_fields.text(Control::txtStartFreq) == kNotApplicable)) {
        m_listIndex = 0;
        goToListEntry(0);
        return;
    }
    m_currentMhz = lenientField(Control::txtStartFreq);
    sendCurrentFreq();
}

void SweepEngine::fieldClicked(Control field) {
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
            return;
    }
    m_fields.selectText(field, 0, 99);
}

void SweepEngine::reportListState() {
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
        case ListState::Loaded:
            m_fields.showStatus("The frequency list " + name +
                                " is empty. Use Edit List to add frequencies.");
            break;
    }
}

bool SweepEngine::loadList() {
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

    const std::string notes = listLoadNotes(load);
    if (!notes.empty()) {
        m_fields.showStatus("Frequency list " + m_listFileName + ": " + notes + ".");
    } else if (m_lastIndex < 0) {
        reportListState();
    }
    return true;
}

void SweepEngine::goToListEntry(int index) {
    if (index < 0 || index > m_lastIndex) {
        reportListState();
        return;
    }
    m_currentMhz = unit::roundTo15(m_list[static_cast<std::size_t>(index)]);
    sendCurrentFreq();
}

void SweepEngine::endOfListSequence() {
    const std::string fmin = m_fields.text(Control::txtFmin);
    m_currentMhz = unit::lenientNumber(fmin);
    m_fields.setText(Control::txtCurrentFreq,
                     unit::formatPattern(m_currentMhz, unit::Pattern::Freq6));
    m_unit.exchange(unit::frequencyCommandFromField(fmin));
}

void SweepEngine::runListSweep() {
    m_savedStart = m_fields.text(Control::txtStartFreq);
    m_savedStop = m_fields.text(Control::txtStopFreq);
    m_savedStep = m_fields.text(Control::txtStepSize);
    m_fields.setText(Control::txtStartFreq, kNotApplicable);
    m_fields.setText(Control::txtStopFreq, kNotApplicable);
    m_fields.setText(Control::txtStepSize, kNotApplicable);
    m_listFileName = listFileName(m_fields.text(Control::txtSN));
    m_stopRequested = false;
    for (;;) {
        const bool loaded = loadList();
        if (isChecked(Control::optManualSweep)) {
            stop();
            return;
        }
        if (!loaded) return;
        const int last = m_lastIndex;
        // A list step run during the dwell may move the index; the pass goes on from there.
        for (m_listIndex = 0; m_listIndex >= 0 && m_listIndex <= last; ++m_listIndex) {
            m_currentMhz = unit::roundTo15(m_list[static_cast<std::size_t>(m_listIndex)]);
            sendCurrentFreq();
            m_dwellMs = dwellFromField();
            waitDwell();
            if (m_stopRequested) return;
            m_pump.processPendingEvents();
        }
        if (!isChecked(Control::optAutoSweep)) break;
        if (last < 0) {
            waitBetweenEmptyPasses();
            if (m_stopRequested) return;
        }
    }
    endOfListSequence();
}

void SweepEngine::listStep(int direction) {
    m_listIndex += direction;
    if (m_listIndex > m_lastIndex) m_listIndex = m_lastIndex;
    if (m_listIndex < 0) m_listIndex = 0;
    goToListEntry(m_listIndex);
}

ListFile::Status SweepEngine::createList(const std::string& name) {
    const ListFile::Status status = createListFile(name);
    if (status == ListFile::Status::NotRegular) {
        m_fields.showStatus(listFileProblem(name, status, 0));
    } else if (status != ListFile::Status::Open) {
        m_fields.showStatus("Cannot create the frequency list " + name +
                            " in the current folder. Check that the folder is writable.");
    }
    return status;
}

void SweepEngine::listModeToggled() {
    if (isChecked(Control::chkListMode)) {
        createList(listFileName(m_fields.text(Control::txtSN)));
    } else if (m_hooks.startUpSequence) {
        m_hooks.startUpSequence();
    }
    stop();
}

void SweepEngine::editList() {
    m_listFileName = listFileName(m_fields.text(Control::txtSN));
    // An editor would follow a planted link and let the operator write where it points.
    if (createList(m_listFileName) == ListFile::Status::NotRegular) return;
    if (!m_hooks.openEditor || !m_hooks.openEditor(m_listFileName)) {
        m_fields.showStatus("Could not start a text editor for " + m_listFileName +
                            ". Open the file with any text editor.");
    }
}

}  // namespace sweep
