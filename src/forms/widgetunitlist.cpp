#include "forms/widgetunitlist.h"

#include <QComboBox>
#include <QLineEdit>

#include "forms/textboundary.h"

namespace forms {

WidgetUnitList::WidgetUnitList(QComboBox& cboUnitNumber, QLineEdit& txtUnitsConnected,
                               std::function<void(const std::string&)> showStatus)
    : m_units(cboUnitNumber), m_count(txtUnitsConnected), m_showStatus(std::move(showStatus)) {}

void WidgetUnitList::clearUnits() {
    m_units.clear();
}

void WidgetUnitList::addUnit(const std::string& productName) {
    m_units.addItem(fromUnitText(productName));
}

void WidgetUnitList::setUnitEditText(const std::string& text) {
    m_units.setEditText(fromUnitText(text));
}

void WidgetUnitList::setUnitsConnected(const std::string& text) {
    m_count.setText(fromUnitText(text));
}

std::string WidgetUnitList::accessNotice(const std::string& path) {
    return "A synthesizer unit at " + path +
           " cannot be opened: permission denied. Install the device rule " + kRuleFile +
           " (the package installs it), then unplug and replug the unit, or run "
           "'sudo udevadm control --reload-rules && sudo udevadm trigger "
           "--subsystem-match=hidraw', "
           "then tick Refresh.";
}

void WidgetUnitList::accessDenied(const std::string& path) {
    if (!m_showStatus) return;
    m_showStatus(accessNotice(path));
    m_noticeShown = true;
}

void WidgetUnitList::unitBusy(const std::string& path, const std::string& holder) {
    if (m_showStatus) m_showStatus(busyNotice(path, holder));
}

std::string WidgetUnitList::busyNotice(const std::string& path, const std::string& holder) {
    return "The synthesizer unit at " + path + " is in use by " + holder +
           ". End that program, then tick Refresh.";
}

}  // namespace forms
