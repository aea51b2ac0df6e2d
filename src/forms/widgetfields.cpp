#include "forms/widgetfields.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStatusBar>
#include <algorithm>
#include <stdexcept>

#include "forms/fieldedit.h"
#include "forms/textboundary.h"

namespace forms {

namespace {

// In the order of Control.
constexpr std::array<const char*, static_cast<std::size_t>(Control::cmdexit) + 1> kNames = {
    "cboUnitNumber", "txtUnitsConnected", "chkRefreshUnits", "chkUpdateInfo",  "txtModel",
    "txtSN",         "txtFmin",           "txtFmax",         "txtPmin",        "txtPmax",
    "txtRefFreq",    "txtTemp",           "txtHealth",       "txtCurrentFreq", "txtCurrentRFlevel",
    "txtLmin",       "txtLmax",           "txtPLLstatus",    "txtExtRefFreq",  "lblExtRefFreq",
    "txtFirmware",   "txtNOVOstate",      "Label19",         "Label21",        "Label22",
    "Label23",       "Label24",           "Label25",         "txtStartFreq",   "txtStopFreq",
    "txtStepSize",   "txtDwellTime",      "optAutoSweep",    "optSingleSweep", "optManualSweep",
    "cmdRunSweep",   "cmdStopSweep",      "cmdResetSweep",   "cmdStepUp",      "cmdStepDown",
    "chkListMode",   "cmdEditList",       "cmdCommand",      "cboCommand",     "txtRecv",
    "optUSB",        "optLPT1",           "cmdSelfTest",     "txtSelfTest",    "cmdexit",
};

}  // namespace

WidgetFields::WidgetFields(QWidget& root, QStatusBar& statusLine) : m_statusLine(statusLine) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        m_widgets[i] = root.findChild<QWidget*>(QLatin1String(kNames[i]));
        if (m_widgets[i] == nullptr)
            throw std::logic_error(std::string("main window has no control ") + kNames[i]);
    }
}

const char* WidgetFields::controlName(Control c) {
    return kNames.at(static_cast<std::size_t>(c));
}

QWidget* WidgetFields::widget(Control c) const {
    return m_widgets.at(static_cast<std::size_t>(c));
}

std::string WidgetFields::text(Control c) const {
    QWidget* w = widget(c);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return toUnitText(edit->text());
    if (auto* combo = qobject_cast<QComboBox*>(w)) return toUnitText(combo->currentText());
    if (auto* label = qobject_cast<QLabel*>(w)) return toUnitText(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return toUnitText(button->text());
    return {};
}

void WidgetFields::setText(Control c, const std::string& text) {
    QWidget* w = widget(c);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(fromUnitText(text));
        // Long replies read from their start, as a freshly filled field does. A text that shows
        // whole looks the same with the cursor at its end; while accessibility clients listen,
        // moving the cursor would only send them two caret events per write, and a sweep writes
        // every step.
        const auto* field = qobject_cast<FieldEdit*>(edit);
        if (field == nullptr || !QAccessible::isActive() || edit->hasFocus() ||
            !field->showsWholeText())
            edit->setCursorPosition(0);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        combo->setEditText(fromUnitText(text));
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(fromUnitText(text));
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(fromUnitText(text));
    }
}

// isHidden, not isVisible: the start-up fills and hides fields before the window is first shown.
bool WidgetFields::isVisible(Control c) const {
    return !widget(c)->isHidden();
}

void WidgetFields::setVisible(Control c, bool visible) {
    widget(c)->setVisible(visible);
}

Rgb WidgetFields::textColor(Control c) const {
    QWidget* w = widget(c);
    const QColor color = w->palette().color(w->foregroundRole());
    return {static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
            static_cast<std::uint8_t>(color.blue())};
}

void WidgetFields::setTextColor(Control c, Rgb color) {
    QWidget* w = widget(c);
    QPalette palette = w->palette();
    const QColor qcolor(color.red, color.green, color.blue);
    palette.setColor(QPalette::Text, qcolor);
    palette.setColor(QPalette::WindowText, qcolor);
    palette.setColor(QPalette::ButtonText, qcolor);
    w->setPalette(palette);
}

bool WidgetFields::isChecked(Control c) const {
    auto* button = qobject_cast<QAbstractButton*>(widget(c));
    return button != nullptr && button->isChecked();
}

void WidgetFields::setChecked(Control c, bool checked) {
    auto* button = qobject_cast<QAbstractButton*>(widget(c));
    if (button == nullptr || button->isChecked() == checked) return;
    // An exclusive group refuses to clear its checked option; the program may, and then takes
    // care of the other option itself.
    QButtonGroup* group = button->group();
    const bool exclusive = group != nullptr && group->exclusive();
    if (!checked && exclusive) group->setExclusive(false);
    button->setChecked(checked);
    if (!checked && exclusive) group->setExclusive(true);
}

void WidgetFields::selectText(Control c, int start, int length) {
    QLineEdit* edit = qobject_cast<QLineEdit*>(widget(c));
    if (auto* combo = qobject_cast<QComboBox*>(widget(c))) edit = combo->lineEdit();
    if (edit == nullptr) return;
    const int size = static_cast<int>(edit->text().size());
    start = std::clamp(start, 0, size);
    edit->setSelection(start, std::clamp(length, 0, size - start));
}

bool WidgetFields::typedInto(Control c) const {
    const QLineEdit* edit = qobject_cast<QLineEdit*>(widget(c));
    if (const auto* combo = qobject_cast<QComboBox*>(widget(c))) edit = combo->lineEdit();
    return edit != nullptr && edit->isModified();
}

void WidgetFields::showStatus(const std::string& message) {
    m_statusLine.showMessage(fromUtf8(message));
}

}  // namespace forms
