#include "forms/frmnovomap.h"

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

frmNOVOmap::frmNOVOmap(Printing& printing, QWidget* owner)
    : ReferenceWindow(kLayout, printing, owner), m_lstNOVOmap(makeList("lstNOVOmap", kList)) {}

void frmNOVOmap::clearRows() {
    m_lstNOVOmap->clear();
}

void frmNOVOmap::addRow(std::string_view row) {
    m_lstNOVOmap->addItem(rowText(row));
}

void frmNOVOmap::showRows() {
    const bool firstShow = !isVisible();
    showWindow();
    // The list lays out new rows on a timer; do it now so that the paint shows them.
    auto* view = static_cast<QAbstractItemView*>(m_lstNOVOmap);
    view->doItemsLayout();
    const bool scrollBarShown = m_lstNOVOmap->verticalScrollBar()->isVisible();
    const int last = m_lstNOVOmap->count() - 1;
    // A full repaint of a long list costs milliseconds; a new row only changes its own line,
    // unless the window just came up or the scroll bar just appeared and narrowed every row.
    if (firstShow || last < 0 || scrollBarShown != m_scrollBarShown) {
        m_lstNOVOmap->repaint();
    } else {
        const QRect row = m_lstNOVOmap->visualItemRect(m_lstNOVOmap->item(last));
        if (row.intersects(m_lstNOVOmap->viewport()->rect()))
            m_lstNOVOmap->viewport()->repaint(row);
    }
    m_scrollBarShown = scrollBarShown;
}

}  // namespace forms
