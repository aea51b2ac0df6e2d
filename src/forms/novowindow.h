#pragma once

#include "forms/referencewindow.h"
#include "unit/novo.h"

class QListWidget;

namespace forms {

// The NOVO location map or the rows of NOVO dumps. The list keeps its rows while the window is
// hidden: only the map empties it, a dump adds below what is there.
class NovoWindow : public ReferenceWindow, public unit::RowList {
    Q_OBJECT

  public:
    NovoWindow(Printing& printing, QWidget* owner);

    QListWidget* list() const { return m_list; }

    void clearRows() override;
    void addRow(std::string_view row) override;
    // Shows the window and paints the rows added so far at once, without handling any other
    // window message: the dump lets nothing else run between its reads.
    void showRows() override;

  private:
    QListWidget* m_list = nullptr;
    bool m_scrollBarShown = false;
};

}  // namespace forms
