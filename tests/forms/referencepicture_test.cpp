#include <QFontMetrics>
#include <QPainter>
#include <cmath>

#include "forms/connectionspicture.h"
#include "referencefixture.h"

namespace forms::test {
namespace {

using Picture = ConnectionsPicture;

TEST(ConnectionsPicture, ConnectorDrawingHoldsTogether) {
    const QRect whole(0, 0, Picture::kWidth, Picture::kHeight);
    const QRect body = Picture::connectorBody();
    ASSERT_TRUE(whole.contains(body));
    for (int pin = 1; pin <= Picture::kPinCount; ++pin) {
        const QRect cavity = Picture::cavity(pin);
        EXPECT_EQ(cavity.width(), cavity.height()) << pin;
        EXPECT_TRUE(body.adjusted(1, 1, -1, -1).contains(cavity)) << pin;
        if (pin > 1) {
            EXPECT_GT(cavity.left(), Picture::cavity(pin - 1).right() + 1) << pin;
        }
    }
    for (const bool left : {true, false}) {
        const QRect tab = Picture::endTab(left);
        EXPECT_GT(tab.height(), tab.width());
        EXPECT_FALSE(tab.intersects(body));
        EXPECT_EQ(left ? tab.right() + 1 : tab.left() - 1, left ? body.left() : body.right());
        EXPECT_TRUE(whole.contains(tab));
    }
    const QRect lock = Picture::lockTab();
    EXPECT_EQ(lock.bottom() + 1, body.top());
    EXPECT_LE(std::abs(lock.center().x() - body.center().x()), body.width() / 10);
    EXPECT_FALSE(Picture::notesBlock().intersects(body.adjusted(-20, -40, 20, 40)));
    EXPECT_TRUE(whole.contains(Picture::notesBlock()));
}

TEST(ConnectionsPicture, TableCellsFitTheirColumns) {
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(11);
    font.setBold(true);  // the heads; wider than the cells' regular face
    const QFontMetrics metrics(font);
    for (int row = 0; row <= Picture::kWireCount; ++row) {
        const auto& cells = row == 0 ? Picture::columnHeads() : Picture::wireRow(row);
        for (int column = 0; column < Picture::kColumnCount; ++column) {
            const int room = Picture::columnLeft(column + 1) - Picture::columnLeft(column);
            EXPECT_LT(metrics.horizontalAdvance(QString::fromLatin1(cells[column])), room - 4)
                << cells[column];
        }
        if (row > 0) {
            EXPECT_GT(Picture::rowBaseline(row), Picture::rowBaseline(row - 1) + 11);
        }
    }
    EXPECT_LE(Picture::columnLeft(Picture::kColumnCount), Picture::kWidth);
    EXPECT_LT(Picture::rowBaseline(Picture::kWireCount), Picture::lockTab().top() - 40);
}

TEST(ConnectionsPicture, ContentTexts) {
    EXPECT_STREQ(Picture::wireRow(1)[3], "BLUE BANANA MALE");
    EXPECT_STREQ(Picture::wireRow(7)[2], "14 PIN FEMALE - 9");  // pins 7 and 8 are not wired
    EXPECT_STREQ(Picture::wireRow(9)[4], "ENABLE (Select)");
    EXPECT_STREQ(Picture::wireRow(12)[3], "25 PIN MALE - 13");
    for (int wire = 1; wire <= Picture::kWireCount; ++wire) {
        EXPECT_EQ(std::atoi(Picture::wireRow(wire)[0]), wire);
        EXPECT_STREQ(Picture::wireRow(wire)[6], "36\"");
    }
    const QStringList notes = Picture::notes();
    ASSERT_EQ(notes.size(), 5);
    EXPECT_EQ(notes[3], "Heat shrink all pins on 25 pin connector");
    EXPECT_TRUE(notes[4].endsWith("cable tie each bundle every 6\""));
}

TEST(ConnectionsPicture, ArrowHeadPointsAtTheTip) {
    const QPointF tip(100, 100);
    for (const QPointF tail : {QPointF(0, 100), QPointF(100, 0), QPointF(40, 20)}) {
        const QPolygonF head = Picture::arrowHead(tail, tip, 8.0);
        ASSERT_EQ(head.size(), 3);
        EXPECT_EQ(head[0], tip);
        const QPointF base = (head[1] + head[2]) / 2;
        EXPECT_NEAR(QLineF(base, tip).length(), 8.0, 1e-9);
        // The base lies on the shaft, between tail and tip.
        EXPECT_NEAR(QLineF(tail, base).length() + 8.0, QLineF(tail, tip).length(), 1e-9);
    }
}

TEST(ConnectionsPicture, BlackDrawingOnWhite) {
    const QImage image = Picture::image();
    ASSERT_EQ(image.size(), QSize(Picture::kWidth, Picture::kHeight));
    int white = 0;
    int dark = 0;
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qRed(pixel) != qGreen(pixel) || qGreen(pixel) != qBlue(pixel)) ++coloured;
            if (qGray(pixel) == 255) ++white;
            if (qGray(pixel) < 128) ++dark;
        }
    EXPECT_EQ(coloured, 0);
    EXPECT_GT(white, image.width() * image.height() * 8 / 10);
    EXPECT_GT(dark, 5000);
    // Every cavity is an outlined square: dark edge, white inside.
    for (int pin = 1; pin <= Picture::kPinCount; ++pin) {
        const QRect cavity = Picture::cavity(pin);
        EXPECT_LT(qGray(image.pixel(cavity.left(), cavity.center().y())), 128) << pin;
        EXPECT_EQ(qGray(image.pixel(cavity.center())), 255) << pin;
    }
}

}  // namespace
}  // namespace forms::test
