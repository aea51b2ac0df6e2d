#pragma once

#include <QLineEdit>
#include <QPixmap>
#include <QStyle>

class QStyleOption;

namespace forms {

// A text box of the main window that is cheap to repaint when its text changes, as the sweep's
// current-frequency field does every step:
// - it paints what lies behind it itself, so Qt treats it as opaque and a new text repaints this
//   one widget, not the window, the client area and the caption label it overlaps by a pixel;
// - its frame and background are drawn once per size, state and palette and then copied, since
//   drawing the style's rounded, anti-aliased frame costs more than the text itself.
// It looks exactly as a plain QLineEdit on the same background.
class FieldEdit : public QLineEdit {
    Q_OBJECT

  public:
    explicit FieldEdit(QWidget* parent = nullptr);

    // True when the whole text shows in the box with the cursor anywhere, so that moving the
    // cursor changes nothing on the screen.
    bool showsWholeText() const;

    // Draws the panel (frame and base) the style would draw for option, from the copy made for
    // the same look, or makes that copy with base first.
    void drawPanel(const QStyle& base, const QStyleOption& option, QPainter& painter) const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct PanelLook {
        QSize size;
        QStyle::State state;
        qint64 palette = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        int lineWidth = 0;
        int features = 0;
        qreal ratio = 0;
        QRgb backdrop = 0;
        bool operator==(const PanelLook&) const = default;
    };
    mutable PanelLook m_panelLook;
    mutable QPixmap m_panel;
};

}  // namespace forms
