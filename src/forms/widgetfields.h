#pragma once

#include <array>
#include <functional>
#include <string>

#include "unit/fields.h"

class QWidget;
class QStatusBar;

namespace forms {

// The main window's controls behind the unit and sweep code's view of them. Texts cross as
// Latin-1: one character per byte, the way the units send and take them.
class WidgetFields : public unit::Fields {
  public:
    // Finds every control by its objectName under root.
    WidgetFields(QWidget& root, QStatusBar& statusLine);

    static const char* controlName(unit::Control c);
    QWidget* widget(unit::Control c) const;

    std::string text(unit::Control c) const override;
    void setText(unit::Control c, const std::string& text) override;
    bool isVisible(unit::Control c) const override;
    void setVisible(unit::Control c, bool visible) override;
    unit::Rgb textColor(unit::Control c) const override;
    void setTextColor(unit::Control c, unit::Rgb color) override;
    bool isChecked(unit::Control c) const override;
    void setChecked(unit::Control c, bool checked) override;
    void selectText(unit::Control c, int start, int length) override;
    void showStatus(const std::string& message) override;

  private:
    static constexpr std::size_t kControlCount =
        static_cast<std::size_t>(unit::Control::cmdexit) + 1;
    std::array<QWidget*, kControlCount> m_widgets{};
    QStatusBar& m_statusLine;
};

}  // namespace forms
