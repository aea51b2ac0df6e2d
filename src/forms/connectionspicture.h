#pragma once

#include <QImage>
#include <QPolygonF>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <array>

class QPainter;

namespace forms {

// The wiring of the unit's 14-pin connector: the cable table, the connector seen from its back,
// and the assembly notes. A line drawing, black on white, painted at any scale so that it stays
// sharp on paper.
class ConnectionsPicture : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 762;
    static constexpr int kHeight = 476;
    static constexpr int kPinCount = 14;
    static constexpr int kColumnCount = 7;
    static constexpr int kWireCount = 12;

    explicit ConnectionsPicture(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {kWidth, kHeight}; }

    // The drawing in a painter whose coordinates are the picture's 762 x 476 pixels.
    static void draw(QPainter& painter);
    static QImage image();

    static const std::array<const char*, kColumnCount>& columnHeads();
    // The cells of wire 1..12, in column order.
    static const std::array<const char*, kColumnCount>& wireRow(int wire);
    static QStringList notes();

    // Drawing arithmetic, kept apart so that it can be checked without a screen.
    static int columnLeft(int column);  // 0..6; 7 gives the table's right edge
    static int rowBaseline(int row);    // 0 is the heads, 1..12 the wires
    static QRect connectorBody();
    static QRect cavity(int pin);  // 1..14, left to right as seen from the back
    static QRect endTab(bool left);
    static QRect lockTab();
    static QRect notesBlock();
    // The filled head of an arrow from tail to tip.
    static QPolygonF arrowHead(QPointF tail, QPointF tip, double length = 8.0);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace forms
