#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>

#include "forms/fields.h"

class QObject;

namespace forms {

class WidgetFields;

// The main window's fields as a job on the exchange worker's thread sees them. It reads a copy of
// the widgets taken on the window's thread when the job starts, kept up to date by the job's own
// writes; each write goes to the widgets on the window's thread, in the order the job made them,
// so the fields end as they would have had the job run on the window's thread.
//
// What the operator types into a field while a job runs wins: the job's later writes of that field
// are dropped, since the job read the field before the typing (a refresh rewrites the sweep
// fields in their patterns from what it read).
//
// A check box or option the job changes raises its handling as a click would: where a handler is
// given here, on the worker, inline (the widget's own handler is not raised by that write); where
// none is, the widget's own handler on the window's thread.
class JobFields : public Fields {
  public:
    // window: an object of the window's thread, the context of the writes.
    JobFields(WidgetFields& widgets, QObject& window);

    // On the window's thread, before a job starts: the widgets as they are now.
    void takeCopy();
    // What a change of c that a job makes runs on the worker (the new state as its argument).
    void onToggled(Control c, std::function<void(bool)> handler);
    // Runs work on the window's thread after the writes made so far.
    void post(std::function<void()> work);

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

  private:
    struct State {
        std::string text;
        bool visible = true;
        Rgb color;
        bool checked = false;
    };
    static constexpr std::size_t kControlCount = static_cast<std::size_t>(Control::cmdexit) + 1;

    State& state(Control c) { return m_copy[static_cast<std::size_t>(c)]; }
    const State& state(Control c) const { return m_copy[static_cast<std::size_t>(c)]; }

    WidgetFields& m_widgets;
    QObject& m_window;
    std::array<State, kControlCount> m_copy{};
    // On the window's thread: each text as the job last saw it there (taken, or written).
    std::array<std::string, kControlCount> m_shown{};
    std::map<Control, std::function<void(bool)>> m_handlers;
};

}  // namespace forms
