#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "forms/fields.h"

namespace forms::test {

// The window's fields as plain values. Nothing is connected by itself: a test connects to a check
// box or option what the window connects to it (onToggled), and a change the program makes then
// runs it, as the window's toggled connections do. The options of one group exclude each other as
// the window's button groups make them: USB and LPT1, and the three sweep modes.
class FakeFields : public Fields {
  public:
    std::map<Control, std::string> texts;
    std::map<Control, bool> visible;  // a control not listed is visible
    std::map<Control, Rgb> colors;
    std::map<Control, bool> checked;
    std::vector<std::pair<Control, bool>> visibilityLog;
    std::vector<std::string> statuses;
    Control selectedField = Control::cmdexit;
    std::pair<int, int> selection{-1, -1};

    // Runs handler with the new state on each change of c, in place of what ran before.
    void onToggled(Control c, std::function<void(bool)> handler);

    std::string text(Control c) const override;
    void setText(Control c, const std::string& text) override;
    bool isVisible(Control c) const override;
    void setVisible(Control c, bool shown) override;
    Rgb textColor(Control c) const override;
    void setTextColor(Control c, Rgb color) override;
    bool isChecked(Control c) const override;
    void setChecked(Control c, bool on) override;
    void selectText(Control c, int start, int length) override;
    void showStatus(const std::string& message) override;

    std::string lastStatus() const;
    // Chooses one of the three sweep modes without running anything, as a starting state.
    void setMode(Control mode);

  private:
    void change(Control c, bool on);

    std::map<Control, std::function<void(bool)>> m_handlers;
};

}  // namespace forms::test
