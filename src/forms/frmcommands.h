#pragma once

#include "forms/referencewindow.h"

class QListWidget;

namespace forms {

// The unit's command reference list.
class frmCommands : public ReferenceWindow {
    Q_OBJECT

  public:
    frmCommands(Printing& printing, QWidget* owner);

    QListWidget* lstCommands() const { return m_lstCommands; }
    // Empties the list and adds the reference rows, so choosing it again never doubles them.
    void fillList();

  private:
    QListWidget* m_lstCommands = nullptr;
};

}  // namespace forms
