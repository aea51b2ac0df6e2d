/*
 * Reads the unit's report, writes it into the window's fields and tells the operator when the unit
 * has gone silent. Each operation is bracketed by beginRun() and endRun(), which count nesting, so
 * a refresh inside a self test or inside another refresh adds to the same two result flags. Only
 * the outermost endRun() turns those flags into a status message.
 */
#include "forms/unitinfo.h"

#include <chrono>
#include <utility>

#include "unit/commands.h"
#include "unit/numbers.h"

namespace forms {

using unit::leadingNumber;
using unit::lockStateText;
using unit::Pattern;
using unit::UnitReport;

namespace {

// The number the unit list shows for the current unit; 0 when no listed unit is current.
int currentUnitNumber(const usb::UsbLink& link) {
    // Units are numbered from 1, which leaves 0 free to mean none; endRun() then writes "The unit"
    // instead of a number.
    for (int k = 1; k <= link.unitCount(); ++k) {
        if (link.unitPath(k) == link.currentPath()) return k;
    }
    return 0;
}

// Whole seconds are shown as such: 2000 ms gives "2 s", while 1500 ms gives "1500 ms".
std::string limitText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

}  // namespace

void UnitInfo::noteResult(usb::ExchangeResult result) {
    switch (result) {
        case usb::ExchangeResult::Performed:
            m_performed = true;
            break;
        case usb::ExchangeResult::NoAnswer:
        case usb::ExchangeResult::Failed:
            m_unanswered = true;
            break;
        // A skipped exchange says nothing about the unit, so it neither raises the warning nor
        // clears an earlier one.
        case usb::ExchangeResult::Skipped:
            break;
    }
}

void UnitInfo::setVisibleAll(std::initializer_list<Control> controls, bool visible) {
    for (Control c : controls) m_fields.setVisible(c, visible);
}

void UnitInfo::beginRun() {
    // Only the outermost run clears the flags. In a self test the depth is 1 when refresh() raises
    // it to 2, so a silent "ST" is still remembered when the count returns to 0.
    if (m_depth++ == 0) {
        m_unanswered = false;
        m_performed = false;
    }
}

// Tells the operator once per outermost run when the unit stopped answering; the fields then show
// what the description says (empty replies), so the status line is the only place that explains.
void UnitInfo::endRun() {
    if (--m_depth != 0) return;
    // One unanswered exchange is enough for the warning, even if others in the run were performed.
    if (m_unanswered) {
        const usb::UsbLink& link = m_exchange.link();
        const int k = currentUnitNumber(link);
        const std::string who = k > 0 ? "Unit " + std::to_string(k) : "The unit";
        m_fields.showStatus(who + " did not answer within " + limitText(link.replyTimeLimit()) +
                            ". Check its USB cable and power, then click Refresh.");
        // Remembers that the status line holds this warning, so a later good run clears only a
        // text written here. A run in which everything was skipped leaves the warning standing.
        m_statusShown = true;
    } else if (m_performed && m_statusShown) {
        m_fields.showStatus("");
        m_statusShown = false;
    }
}

void UnitInfo::noteReport(const UnitReport& report) {
    if (report.performed > 0) m_performed = true;
    if (report.unanswered > 0) m_unanswered = true;
}

void UnitInfo::writeLevel(Control c, const std::string& reply, bool plusWhenPositive) {
    m_fields.setText(c, applyPattern(reply, Pattern::Level));
    // The sign is judged on the text the field holds after the pattern was applied, not on the raw
    // reply. Zero and negative levels stay as they are.
    if (plusWhenPositive && leadingNumber(m_fields.text(c)) > 0) {
        m_fields.setText(c, "+" + m_fields.text(c));
    }
}

void UnitInfo::writeReport(const UnitReport& r) {
    m_fields.setText(Control::txtModel, r.model);
    // An empty model is taken as no unit connected, so the count is set to 0.
    if (m_fields.text(Control::txtModel).empty()) m_fields.setText(Control::txtUnitsConnected, "0");

    // The pointers refer into r, which outlives the loop, so the replies aren't copied into the
    // table.
    const std::pair<Control, const std::string*> kWholeReplies[] = {
        {Control::txtSN, &r.serial},           {Control::txtFmin, &r.fminText},
        {Control::txtFmax, &r.fmaxText},       {Control::txtRefFreq, &r.refFreqText},
        {Control::txtPmin, &r.pminText},       {Control::txtPmax, &r.pmaxText},
        {Control::txtNOVOstate, &r.novoState}, {Control::txtFirmware, &r.firmware},
        {Control::txtHealth, &r.health},       {Control::txtCurrentFreq, &r.currentFreqText},
    };
    for (const auto& [field, text] : kWholeReplies) m_fields.setText(field, *text);

    setVisibleAll({Control::txtExtRefFreq, Control::lblExtRefFreq}, r.extXtal);
    m_fields.setText(Control::txtExtRefFreq, r.extRefFreqText);
    m_fields.setText(Control::txtExtRefFreq, m_fields.text(Control::txtExtRefFreq) + " MHz");

    setVisibleAll(
        {Control::txtCurrentRFlevel, Control::txtLmin, Control::txtLmax, Control::lblRFlevel,
         Control::lblLminUnit, Control::lblLmaxUnit, Control::lblLmax, Control::lblLmin},
        r.levelOption);
    writeLevel(Control::txtLmax, r.lmaxText, true);
    writeLevel(Control::txtLmin, r.lminText, false);
    writeLevel(Control::txtCurrentRFlevel, r.levelText, true);

    // Empty lock text leaves the field's earlier state in place. The colour below is therefore
    // chosen from the field and not from state, so that it matches what is shown.
    if (const std::string state = lockStateText(r.lockBits); !state.empty()) {
        m_fields.setText(Control::txtPLLstatus, state);
    }
    m_fields.setTextColor(Control::txtPLLstatus,
                          m_fields.text(Control::txtPLLstatus) == "Locked" ? kGreen : kDarkRed);

    m_fields.setText(Control::txtTemp, r.temperatureText);
}

void UnitInfo::refresh() {
    beginRun();

    const UnitReport report = readUnitReport(m_exchange);
    noteReport(report);
    writeReport(report);

    // These patterns work on the text now in the fields, so they must follow writeReport(). Start,
    // Stop, Step and Dwell aren't part of the report; for them this tidies whatever the field
    // already held.
    constexpr std::pair<Control, Pattern> kRewrites[] = {
        {Control::txtFmin, Pattern::Freq3},      {Control::txtFmax, Pattern::Freq3},
        {Control::txtPmin, Pattern::Power},      {Control::txtPmax, Pattern::Power},
        {Control::txtRefFreq, Pattern::Ref},     {Control::txtStartFreq, Pattern::Freq6},
        {Control::txtStopFreq, Pattern::Freq6},  {Control::txtStepSize, Pattern::Freq6},
        {Control::txtDwellTime, Pattern::Dwell}, {Control::txtCurrentFreq, Pattern::Freq6},
    };
    for (const auto& [field, pattern] : kRewrites) {
        m_fields.setText(field, applyPattern(m_fields.text(field), pattern));
    }

    // Clearing a checked box raises its handling once more (a second, nested refresh); the
    // status report waits until that nested run has ended.
    m_fields.setChecked(Control::chkUpdateInfo, false);
    m_fields.setChecked(Control::chkRefreshUnits, false);

    endRun();
}

void UnitInfo::selfTest() {
    // Opens an outer run around both the "ST" exchange and the refresh, so silence in either or
    // both gives a single message at the end.
    beginRun();
    const usb::Reply reply = m_exchange.exchange("ST");
    noteResult(reply.result);
    m_fields.setText(Control::txtSelfTest, reply.text);
    refresh();
    endRun();
}

}  // namespace forms
