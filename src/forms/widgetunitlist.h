#pragma once

#include <functional>
#include <string>

#include "usb/discovery.h"

class QComboBox;
class QLineEdit;

namespace forms {

// The unit list at the top of the main window, filled from what a discovery found.
class WidgetUnitList {
  public:
    WidgetUnitList(QComboBox& cboUnitNumber, QLineEdit& txtUnitsConnected,
                   std::function<void(const std::string&)> showStatus);

    // One entry per unit in the table's order, the current unit's entry (unit 1's) as the edit
    // text, the count in txtUnitsConnected; the status line says which units could not be
    // opened and which another program holds.
    void show(const usb::Discovery& discovery);

    static constexpr const char* kRuleFile = "/usr/lib/udev/rules.d/70-quor-synthesizer.rules";
    // What the status line says about a unit whose device node the user may not open.
    static std::string accessNotice(const std::string& path);
    // What the status line says about a unit that another program holds.
    static std::string busyNotice(const std::string& path, const std::string& holder);

  private:
    QComboBox& m_units;
    QLineEdit& m_count;
    std::function<void(const std::string&)> m_showStatus;
};

}  // namespace forms
