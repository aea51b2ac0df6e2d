#include "forms/fieldedit.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionFrame>

#include "forms/accessibletextrelay.h"

namespace forms {

namespace {

// The widget whose background shows behind w: the nearest ancestor that fills its own
// background, or the window, which always does.
const QWidget& backdropOf(const QWidget& w) {
    const QWidget* backdrop = w.parentWidget();
    while (backdrop != nullptr && !backdrop->isWindow() && !backdrop->autoFillBackground())
        backdrop = backdrop->parentWidget();
    return backdrop != nullptr ? *backdrop : w;
}

QBrush backdropBrush(const QWidget& w) {
    const QWidget& backdrop = backdropOf(w);
    return backdrop.palette().brush(backdrop.backgroundRole());
}

// Hands the panel of a FieldEdit to the field, which copies it from a picture; everything else is
// the application's style.
class PanelCacheStyle : public QProxyStyle {
  public:
    PanelCacheStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        const auto* field = dynamic_cast<const FieldEdit*>(widget);
        if (element == PE_PanelLineEdit && field != nullptr && option != nullptr)
            field->drawPanel(*baseStyle(), *option, *painter);
        else
            QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

QStyle* panelCacheStyle() {
    // Owned by the application, so it lives as long as the widgets that use it; a later
    // application gets its own, and so do fields made after the application's style changed.
    static QPointer<PanelCacheStyle> style;
    if (style.isNull() || style->baseStyle()->name().compare(QApplication::style()->name(),
                                                             Qt::CaseInsensitive) != 0) {
        style = new PanelCacheStyle;
        style->setParent(qApp);
    }
    return style.data();
}

}  // namespace

FieldEdit::FieldEdit(QWidget* parent) : QLineEdit(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setStyle(panelCacheStyle());
    AccessibleTextRelay::install();
}

void FieldEdit::paintEvent(QPaintEvent* event) {
    // Over a plain colour the panel is a copy drawn on that colour and covers every pixel of the
    // box, corners included. Under anything else (a patterned backdrop, or a style sheet's own
    // panel) the backdrop is laid first for the rounded corners to show.
    const QBrush backdrop = backdropBrush(*this);
    if (backdrop.style() != Qt::SolidPattern || style() != panelCacheStyle()) {
        const QWidget& under = backdropOf(*this);
        QPainter painter(this);
        // A window's background is copied in as it is, the gaps of a pattern included, over
        // whatever was there before.
        if (under.isWindow()) painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setBrushOrigin(mapFrom(&under, QPoint(0, 0)));
        painter.fillRect(event->rect(), backdrop);
    }
    QLineEdit::paintEvent(event);
}

bool FieldEdit::showsWholeText() const {
    // QLineEdit's own margin on either side of the text, inside the style's contents rectangle.
    constexpr int kHorizontalMargin = 2;
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()
                               ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                               .marginsRemoved(textMargins());
    // One pixel more than QLineEdit itself allows, for rounding of the text's width.
    return fontMetrics().horizontalAdvance(text()) + 2 <= contents.width() - 2 * kHorizontalMargin;
}

void FieldEdit::drawPanel(const QStyle& base, const QStyleOption& option, QPainter& painter) const {
    const QBrush backdrop = backdropBrush(*this);
    if (backdrop.style() != Qt::SolidPattern) {
        // Only a plain colour can be laid under the copy; anything else is drawn directly.
        base.drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
        return;
    }
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(&option);
    const PanelLook look{option.rect.size(),
                         option.state,
                         option.palette.cacheKey(),
                         option.direction,
                         frame != nullptr ? frame->lineWidth : -1,
                         frame != nullptr ? static_cast<int>(frame->features) : -1,
                         painter.device()->devicePixelRatioF(),
                         backdrop.color().rgba()};
    if (m_panel.isNull() || !(look == m_panelLook)) {
        // Drawn over the backdrop colour, the copy covers every pixel of the box exactly as the
        // style's anti-aliased corners over the real backdrop would.
        m_panel = QPixmap(look.size * look.ratio);
        m_panel.setDevicePixelRatio(look.ratio);
        m_panel.fill(backdrop.color());
        QPainter panelPainter(&m_panel);
        panelPainter.setRenderHints(painter.renderHints());
        QStyleOptionFrame moved;
        if (frame != nullptr)
            moved = *frame;
        else
            static_cast<QStyleOption&>(moved) = option;
        moved.rect.moveTopLeft(QPoint(0, 0));
        base.drawPrimitive(QStyle::PE_PanelLineEdit, &moved, &panelPainter, this);
        m_panelLook = look;
    }
    painter.drawPixmap(option.rect.topLeft(), m_panel);
}

}  // namespace forms
