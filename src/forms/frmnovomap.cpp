#include "forms/frmnovomap.h"

#include <QListWidget>

namespace forms {

namespace {

constexpr ReferenceWindow::Layout kLayout = {"frmNOVOmap",
                                             "View NOVO Data",
                                             {450, 450, 11805, 13905},
                                             {120, 13440, 1215, 375},
                                             {10440, 13440, 1215, 375}};
constexpr TwipsRect kList = {0, 0, 11775, 13320};

}  // namespace

frmNOVOmap::frmNOVOmap(Printing& printing, QWidget* parent)
    : ReferenceWindow(kLayout, printing, parent), m_lstNOVOmap(makeList("lstNOVOmap", kList)) {}

void frmNOVOmap::clearRows() {
    m_lstNOVOmap->clear();
}

void frmNOVOmap::addRow(std::string_view row) {
    m_lstNOVOmap->addItem(rowText(row));
}

void frmNOVOmap::showRows() {
    const bool firstShow = !isVisible();
    showWindow();
    // The list lays out new rows on a timer; do it now so that the rows and the scroll bar are
    // in place whether or not this call paints.
    static_cast<QAbstractItemView*>(m_lstNOVOmap)->doItemsLayout();
    m_lstNOVOmap->viewport()->update();
    if (!firstShow && m_sinceLastPaint.isValid() && m_sinceLastPaint.elapsed() < kPaintIntervalMs)
        return;
    m_lstNOVOmap->viewport()->repaint();
    m_sinceLastPaint.start();
}

}  // namespace forms
