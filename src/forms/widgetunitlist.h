#pragma once

#include <functional>
#include <string>

#include "usb/unitlistview.h"

class QComboBox;
class QLineEdit;

namespace forms {

// The unit list at the top of the main window as discovery fills it.
class WidgetUnitList : public usb::UnitListView {
  public:
    WidgetUnitList(QComboBox& cboUnitNumber, QLineEdit& txtUnitsConnected,
                   std::function<void(const std::string&)> showStatus);

    void clearUnits() override;
    void addUnit(const std::string& productName) override;
    void setUnitEditText(const std::string& text) override;
    void setUnitsConnected(const std::string& text) override;
    void accessDenied(const std::string& path) override;
    void unitBusy(const std::string& path, const std::string& holder) override;

    static constexpr const char* kRuleFile = "/usr/lib/udev/rules.d/70-quor-synthesizer.rules";
    // What the status line says about a unit whose device node the user may not open.
    static std::string accessNotice(const std::string& path);
    // What the status line says about a unit that another program holds.
    static std::string busyNotice(const std::string& path, const std::string& holder);

  private:
    QComboBox& m_units;
    QLineEdit& m_count;
    std::function<void(const std::string&)> m_showStatus;
    bool m_noticeShown = false;
};

}  // namespace forms
