#include "forms/referencewindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>

#include "forms/fontchoice.h"
#include "forms/printing.h"
#include "forms/textboundary.h"

namespace forms {

ReferenceWindow::ReferenceWindow(const Layout& layout, Printing& printing, QWidget* owner)
    // An ordinary top-level window, not a dialog of the main window: a window manager keeps a
    // transient window above its parent, and this one stands beside the main window instead.
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_printing(printing) {
    // Closing it only hides it; the program ends with the main window (which deletes it).
    setAttribute(Qt::WA_QuitOnClose, false);
    setObjectName(QString::fromLatin1(layout.objectName));
    setWindowTitle(QString::fromLatin1(layout.caption));
    setFont(owner ? owner->font() : defaultFont());
    setSizeGripEnabled(false);
    // Placing the client area before the first show: later shows keep where the operator moved it.
    const QRect client = toPixels(layout.client);
    setGeometry(client);
    setFixedSize(client.size());

    m_okButton = new QPushButton(tr("&OK"), this);
    m_okButton->setObjectName(QStringLiteral("cmdOK"));
    m_okButton->setGeometry(toPixels(layout.ok));
    m_okButton->setDefault(true);
    m_printButton = new QPushButton(tr("&Print"), this);
    m_printButton->setObjectName(QStringLiteral("cmdprint"));
    m_printButton->setGeometry(toPixels(layout.print));

    connect(m_okButton, &QPushButton::clicked, this, &ReferenceWindow::onOkClicked);
    connect(m_printButton, &QPushButton::clicked, this, &ReferenceWindow::onPrintClicked);
}

QFont ReferenceWindow::defaultFont() {
    QFont font = QApplication::font();
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(FontChoice::kPointSize);
    return font;
}

void ReferenceWindow::showWindow() {
    if (!isVisible()) show();
}

void ReferenceWindow::onOkClicked() {
    hide();
}

void ReferenceWindow::onPrintClicked() {
    activateWindow();
    putFocusOnOK();
    m_printing.printWindow(*this);
    putFocusOnOK();
}

QListWidget* ReferenceWindow::makeList(const char* objectName, const TwipsRect& place) {
    auto* list = new QListWidget(this);
    list->setObjectName(QString::fromLatin1(objectName));
    list->setGeometry(toPixels(place));
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setTextElideMode(Qt::ElideNone);
    list->setWordWrap(false);
    list->setUniformItemSizes(true);
    return list;
}

QString ReferenceWindow::rowText(std::string_view row) {
    // One character per byte, as the unit sends them.
    return fromUnitText(row);
}

void ReferenceWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    activateWindow();
    putFocusOnOK();
}

void ReferenceWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) putFocusOnOK();
}

void ReferenceWindow::keyPressEvent(QKeyEvent* event) {
    // No Cancel button: Escape must not hide the window; only OK does.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ReferenceWindow::putFocusOnOK() {
    m_okButton->setFocus(Qt::OtherFocusReason);
}

}  // namespace forms
