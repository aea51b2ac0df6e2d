#pragma once

#include "forms/referencewindow.h"

class QListWidget;

namespace forms {

// The unit's command reference list.
class CommandsWindow : public ReferenceWindow {
    Q_OBJECT

  public:
    CommandsWindow(Printing& printing, QWidget* owner);

    QListWidget* list() const { return m_list; }
    // Empties the list and adds the reference rows, so choosing it again never doubles them.
    void fillList();

  private:
    QListWidget* m_list = nullptr;
};

}  // namespace forms
