#include "forms/widgetunitlist.h"

#include <QComboBox>
#include <QLineEdit>

#include "forms/textboundary.h"

namespace forms {

WidgetUnitList::WidgetUnitList(QComboBox& cboUnitNumber, QLineEdit& txtUnitsConnected,
                               std::function<void(const std::string&)> showStatus)
    : m_units(cboUnitNumber), m_count(txtUnitsConnected), m_showStatus(std::move(showStatus)) {}

void WidgetUnitList::show(const usb::Discovery& discovery) {
    m_units.clear();
    const std::vector<usb::ExaminedInterface> units = discovery.units();
    for (const usb::ExaminedInterface& unit : units)
        m_units.addItem(fromUnitText(unit.productName));
    // After a discovery unit 1 is current: its entry, never whatever interface came last.
    m_units.setEditText(units.empty() ? QString() : fromUnitText(units.front().productName));
    m_count.setText(QString::number(units.size()));
    if (!m_showStatus) return;
    for (const usb::ExaminedInterface& found : discovery.interfaces) {
        if (found.verdict == usb::Verdict::AccessDenied) m_showStatus(accessNotice(found.path));
        if (found.verdict == usb::Verdict::Held) m_showStatus(busyNotice(found.path, found.why));
    }
}

std::string WidgetUnitList::accessNotice(const std::string& path) {
    return "A synthesizer unit at " + path +
           " cannot be opened: permission denied. Install the device rule " + kRuleFile +
           " (the package installs it), then unplug and replug the unit, or run "
           "'sudo udevadm control --reload-rules && sudo udevadm trigger "
           "--subsystem-match=hidraw', "
           "then tick Refresh.";
}

std::string WidgetUnitList::busyNotice(const std::string& path, const std::string& holder) {
    return "The synthesizer unit at " + path + " is in use by " + holder +
           ". End that program, then tick Refresh.";
}

}  // namespace forms
