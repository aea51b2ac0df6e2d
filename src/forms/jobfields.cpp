#include "forms/jobfields.h"

#include <QMetaObject>
#include <QObject>
#include <QSignalBlocker>
#include <QWidget>
#include <algorithm>
#include <initializer_list>

#include "forms/widgetfields.h"

namespace forms {

namespace {

// The option groups of the window: choosing one option clears the others, as the window's button
// groups do for the widgets.
constexpr std::array<std::initializer_list<Control>, 2> kGroups = {{
    {Control::optUSB, Control::optLPT1},
    {Control::optAutoSweep, Control::optSingleSweep, Control::optManualSweep},
}};

}  // namespace

JobFields::JobFields(WidgetFields& widgets, QObject& window)
    : m_widgets(widgets), m_window(window) {}

void JobFields::takeCopy() {
    for (std::size_t i = 0; i < kControlCount; ++i) {
        const auto c = static_cast<Control>(i);
        m_copy[i] = {m_widgets.text(c), m_widgets.isVisible(c), m_widgets.textColor(c),
                     m_widgets.isChecked(c)};
        m_shown[i] = m_copy[i].text;
    }
}

void JobFields::onToggled(Control c, std::function<void(bool)> handler) {
    m_handlers[c] = std::move(handler);
}

void JobFields::post(std::function<void()> work) {
    QMetaObject::invokeMethod(&m_window, std::move(work), Qt::QueuedConnection);
}

std::string JobFields::text(Control c) const {
    return state(c).text;
}

void JobFields::setText(Control c, const std::string& text) {
    state(c).text = text;
    post([this, c, text] {
        std::string& shown = m_shown[static_cast<std::size_t>(c)];
        if (m_widgets.typedInto(c) && m_widgets.text(c) != shown) return;
        m_widgets.setText(c, text);
        shown = m_widgets.text(c);
    });
}

bool JobFields::isVisible(Control c) const {
    return state(c).visible;
}

void JobFields::setVisible(Control c, bool visible) {
    state(c).visible = visible;
    post([&widgets = m_widgets, c, visible] { widgets.setVisible(c, visible); });
}

Rgb JobFields::textColor(Control c) const {
    return state(c).color;
}

void JobFields::setTextColor(Control c, Rgb color) {
    state(c).color = color;
    post([&widgets = m_widgets, c, color] { widgets.setTextColor(c, color); });
}

bool JobFields::isChecked(Control c) const {
    return state(c).checked;
}

void JobFields::setChecked(Control c, bool checked) {
    if (state(c).checked == checked) return;
    state(c).checked = checked;
    if (checked) {
        for (const auto& group : kGroups) {
            if (std::find(group.begin(), group.end(), c) == group.end()) continue;
            for (Control other : group) {
                if (other != c) state(other).checked = false;
            }
        }
    }
    const auto handler = m_handlers.find(c);
    const bool handledHere = handler != m_handlers.end();
    post([&widgets = m_widgets, c, checked, handledHere] {
        const QSignalBlocker quiet(handledHere ? widgets.widget(c) : nullptr);
        widgets.setChecked(c, checked);
    });
    if (handledHere) handler->second(checked);
}

void JobFields::selectText(Control c, int start, int length) {
    post([&widgets = m_widgets, c, start, length] { widgets.selectText(c, start, length); });
}

void JobFields::showStatus(const std::string& message) {
    post([&widgets = m_widgets, message] { widgets.showStatus(message); });
}

}  // namespace forms
