#include "forms/novowindow.h"

#include <QListWidget>
#include <QScrollBar>

namespace forms {

namespace {

constexpr ReferenceWindow::Layout kLayout = {"frmNOVOmap",
                                             "View NOVO Data",
                                             {450, 450, 11805, 13905},
                                             {120, 13440, 1215, 375},
                                             {10440, 13440, 1215, 375}};
constexpr TwipsRect kList = {0, 0, 11775, 13320};

}  // namespace

NovoWindow::NovoWindow(Printing& printing, QWidget* owner)
    : ReferenceWindow(kLayout, printing, owner), m_list(makeList("lstNOVOmap", kList)) {}

void NovoWindow::clearRows() {
    m_list->clear();
}

void NovoWindow::addRow(std::string_view row) {
    m_list->addItem(rowText(row));
}

void NovoWindow::showRows() {
    const bool firstShow = !isVisible();
    showWindow();
    // The list lays out new rows on a timer; do it now so that the paint shows them.
    auto* view = static_cast<QAbstractItemView*>(m_list);
    view->doItemsLayout();
    const bool scrollBarShown = m_list->verticalScrollBar()->isVisible();
    const int last = m_list->count() - 1;
    // A full repaint of a long list costs milliseconds; a new row only changes its own line,
    // unless the window just came up or the scroll bar just appeared and narrowed every row.
    if (firstShow || last < 0 || scrollBarShown != m_scrollBarShown) {
        m_list->repaint();
    } else {
        const QRect row = m_list->visualItemRect(m_list->item(last));
        if (row.intersects(m_list->viewport()->rect())) m_list->viewport()->repaint(row);
    }
    m_scrollBarShown = scrollBarShown;
}

}  // namespace forms
