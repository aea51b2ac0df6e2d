#include "fakefields.h"

#include <algorithm>
#include <array>

namespace forms::test {

namespace {

constexpr std::array<Control, 3> kSweepModes = {Control::optAutoSweep, Control::optSingleSweep,
                                                Control::optManualSweep};
constexpr std::array<Control, 2> kInterfaces = {Control::optUSB, Control::optLPT1};

template <std::size_t N>
bool holds(const std::array<Control, N>& group, Control c) {
    return std::find(group.begin(), group.end(), c) != group.end();
}

}  // namespace

void FakeFields::onToggled(Control c, std::function<void(bool)> handler) {
    m_handlers[c] = std::move(handler);
}

std::string FakeFields::text(Control c) const {
    const auto it = texts.find(c);
    return it == texts.end() ? std::string() : it->second;
}

void FakeFields::setText(Control c, const std::string& text) {
    texts[c] = text;
}

bool FakeFields::isVisible(Control c) const {
    const auto it = visible.find(c);
    return it == visible.end() || it->second;
}

void FakeFields::setVisible(Control c, bool shown) {
    visible[c] = shown;
    visibilityLog.emplace_back(c, shown);
}

Rgb FakeFields::textColor(Control c) const {
    const auto it = colors.find(c);
    return it == colors.end() ? Rgb{} : it->second;
}

void FakeFields::setTextColor(Control c, Rgb color) {
    colors[c] = color;
}

bool FakeFields::isChecked(Control c) const {
    const auto it = checked.find(c);
    return it != checked.end() && it->second;
}

void FakeFields::setChecked(Control c, bool on) {
    if (isChecked(c) == on) return;
    // As in a button group, the option that was chosen is cleared (and told) first.
    auto clearOthers = [&](const auto& group) {
        if (!on || !holds(group, c)) return;
        for (Control other : group) {
            if (other != c && isChecked(other)) change(other, false);
        }
    };
    clearOthers(kSweepModes);
    clearOthers(kInterfaces);
    change(c, on);
}

void FakeFields::change(Control c, bool on) {
    checked[c] = on;
    if (const auto it = m_handlers.find(c); it != m_handlers.end()) it->second(on);
}

void FakeFields::selectText(Control c, int start, int length) {
    selectedField = c;
    selection = {start, length};
}

void FakeFields::showStatus(const std::string& message) {
    statuses.push_back(message);
}

std::string FakeFields::lastStatus() const {
    return statuses.empty() ? std::string() : statuses.back();
}

void FakeFields::setMode(Control mode) {
    for (Control c : kSweepModes) checked[c] = c == mode;
}

}  // namespace forms::test
