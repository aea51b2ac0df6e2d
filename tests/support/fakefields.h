#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "unit/fields.h"

namespace testsupport {

// The window's fields as plain values. Nothing is connected by itself: a test connects to a check
// box or option what the window connects to it (onToggled), and a change the program makes then
// runs it, as the window's toggled connections do. The options of one group exclude each other as
// the window's button groups make them: USB and LPT1, and the three sweep modes.
class FakeFields : public unit::Fields {
  public:
    std::map<unit::Control, std::string> texts;
    std::map<unit::Control, bool> visible;  // a control not listed is visible
    std::map<unit::Control, unit::Rgb> colors;
    std::map<unit::Control, bool> checked;
    std::vector<std::pair<unit::Control, bool>> visibilityLog;
    std::vector<std::string> statuses;
    unit::Control selectedField = unit::Control::cmdexit;
    std::pair<int, int> selection{-1, -1};

    // Runs handler with the new state on each change of c, in place of what ran before.
    void onToggled(unit::Control c, std::function<void(bool)> handler);

    std::string text(unit::Control c) const override;
    void setText(unit::Control c, const std::string& text) override;
    bool isVisible(unit::Control c) const override;
    void setVisible(unit::Control c, bool shown) override;
    unit::Rgb textColor(unit::Control c) const override;
    void setTextColor(unit::Control c, unit::Rgb color) override;
    bool isChecked(unit::Control c) const override;
    void setChecked(unit::Control c, bool on) override;
    void selectText(unit::Control c, int start, int length) override;
    void showStatus(const std::string& message) override;

    std::string lastStatus() const;
    // Chooses one of the three sweep modes without running anything, as a starting state.
    void setMode(unit::Control mode);

  private:
    void change(unit::Control c, bool on);

    std::map<unit::Control, std::function<void(bool)>> m_handlers;
};

}  // namespace testsupport
