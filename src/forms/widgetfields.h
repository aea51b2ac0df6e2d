#pragma once

#include <array>
#include <functional>
#include <string>

#include "forms/fields.h"

class QWidget;
class QStatusBar;

namespace forms {

// The main window's controls behind the unit and sweep code's view of them. Texts cross as
// Latin-1: one character per byte, the way the units send and take them.
class WidgetFields : public Fields {
  public:
    // Finds every control by its objectName under root.
    WidgetFields(QWidget& root, QStatusBar& statusLine);

    static const char* controlName(Control c);
    QWidget* widget(Control c) const;

    std::string text(Control c) const override;
    void setText(Control c, const std::string& text) override;
    bool isVisible(Control c) const override;
    void setVisible(Control c, bool visible) override;
    Rgb textColor(Control c) const override;
    void setTextColor(Control c, Rgb color) override;
    bool isChecked(Control c) const override;
    void setChecked(Control c, bool checked) override;
    void selectText(Control c, int start, int length) override;
    void showStatus(const std::string& message) override;

    // Whether the operator has typed into c's text since the program last set it.
    bool typedInto(Control c) const;

  private:
    static constexpr std::size_t kControlCount = static_cast<std::size_t>(Control::cmdexit) + 1;
    std::array<QWidget*, kControlCount> m_widgets{};
    QStatusBar& m_statusLine;
};

}  // namespace forms
