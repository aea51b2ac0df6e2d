#include "forms/connectionspicture.h"

#include <QFont>
#include <QFontMetrics>
#include <QLineF>
#include <QPainter>
#include <cmath>

namespace forms {

namespace {

constexpr int kTextPixels = 11;
constexpr int kHeadBaseline = 20;
constexpr int kRowPitch = 15;
constexpr std::array<int, ConnectionsPicture::kColumnCount + 1> kColumnLeft = {14,  60,  122, 262,
                                                                               410, 548, 610, 680};

constexpr std::array<const char*, ConnectionsPicture::kColumnCount> kHeads = {
    "WIRE", "COLOR", "FROM", "TO", "NOTES", "A.W.G", "LENGTH"};

// The 14-pin connector is the unit's, the 25-pin one the PC's parallel port, the banana plugs go
// to the power supply. Pins 7 and 8 of the 14-pin connector are not wired.
constexpr std::array<std::array<const char*, ConnectionsPicture::kColumnCount>,
                     ConnectionsPicture::kWireCount>
    kWires = {{
        {"1", "BLUE", "14 PIN FEMALE - 1", "BLUE BANANA MALE", "+15 VDC", "22", "36\""},
        {"2", "BLUE", "14 PIN FEMALE - 2", "BLUE BANANA MALE", "+15 VDC", "22", "36\""},
        {"3", "BLACK", "14 PIN FEMALE - 3", "BLACK BANANA MALE", "GROUND", "22", "36\""},
        {"4", "BLACK", "14 PIN FEMALE - 4", "25 PIN MALE - 18", "LOGIC GROUND", "26", "36\""},
        {"5", "RED", "14 PIN FEMALE - 5", "RED BANANA MALE", "+5 VDC", "22", "36\""},
        {"6", "RED", "14 PIN FEMALE - 6", "RED BANANA MALE", "+5 VDC", "22", "36\""},
        {"7", "ORANGE", "14 PIN FEMALE - 9", "25 PIN MALE - 3", "CLOCK", "26", "36\""},
        {"8", "BROWN", "14 PIN FEMALE - 10", "25 PIN MALE - 2", "DATA", "26", "36\""},
        {"9", "WHITE", "14 PIN FEMALE - 11", "25 PIN MALE - 4", "ENABLE (Select)", "26", "36\""},
        {"10", "GRAY", "14 PIN FEMALE - 12", "25 PIN MALE - 11", "BUSY", "26", "36\""},
        {"11", "GREEN", "14 PIN FEMALE - 13", "25 PIN MALE - 15", "LOCK ALARM", "26", "36\""},
        {"12", "YELLOW", "14 PIN FEMALE - 14", "25 PIN MALE - 13", "DATA OUT", "26", "36\""},
    }};

constexpr const char* kNotes[] = {
    "Crimp insulator and crimp wire and solder pin to wire.",
    "Insert pin and wire with metal lock tab face down so pins will lock into place.",
    "Do Not use Flux on connector or pins.",
    "Heat shrink all pins on 25 pin connector",
    "Split power supply (w/ Banana plugs) and data wires into 2 bundles, cable tie each bundle "
    "every 6\"",
};

// The connector: a long body with one row of square cavities.
constexpr QRect kBody(56, 318, 376, 44);
constexpr int kCavitySide = 18;
constexpr int kCavityPitch = 25;
constexpr int kCavityTop = 331;

QFont pictureFont(bool bold = false) {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kTextPixels);
    font.setBold(bold);
    return font;
}

void drawArrow(QPainter& painter, QPointF tail, QPointF tip) {
    painter.drawLine(QLineF(tail, tip));
    painter.save();
    painter.setBrush(Qt::black);
    painter.drawPolygon(ConnectionsPicture::arrowHead(tail, tip));
    painter.restore();
}

// A label in a box, centred on x with its top at y.
void drawBoxedLabel(QPainter& painter, const QString& text, int centreX, int top) {
    const QFontMetrics metrics(painter.font());
    const int width = metrics.horizontalAdvance(text) + 10;
    const int height = metrics.height() + 4;
    const QRect box(centreX - width / 2, top, width, height);
    painter.drawRect(box);
    painter.drawText(box, Qt::AlignCenter, text);
}

void drawTable(QPainter& painter) {
    QFont head = pictureFont(true);
    head.setUnderline(true);
    painter.setFont(head);
    for (int column = 0; column < ConnectionsPicture::kColumnCount; ++column)
        painter.drawText(ConnectionsPicture::columnLeft(column), ConnectionsPicture::rowBaseline(0),
                         QString::fromLatin1(kHeads[column]));
    painter.setFont(pictureFont());
    for (int wire = 1; wire <= ConnectionsPicture::kWireCount; ++wire) {
        const auto& cells = ConnectionsPicture::wireRow(wire);
        for (int column = 0; column < ConnectionsPicture::kColumnCount; ++column)
            painter.drawText(ConnectionsPicture::columnLeft(column),
                             ConnectionsPicture::rowBaseline(wire),
                             QString::fromLatin1(cells[column]));
    }
}

void drawConnector(QPainter& painter) {
    painter.setFont(pictureFont());
    painter.drawRect(ConnectionsPicture::connectorBody());
    painter.drawRect(ConnectionsPicture::endTab(true));
    painter.drawRect(ConnectionsPicture::endTab(false));
    painter.drawRect(ConnectionsPicture::lockTab());
    for (int pin = 1; pin <= ConnectionsPicture::kPinCount; ++pin)
        painter.drawRect(ConnectionsPicture::cavity(pin));

    const QRect leftTab = ConnectionsPicture::endTab(true);
    painter.drawText(14, 268, QStringLiteral("Note pin \"1\" mark on back face of connector"));
    drawArrow(painter, QPointF(40, 274), QPointF(leftTab.center().x(), leftTab.top() - 2));

    const QRect lock = ConnectionsPicture::lockTab();
    painter.drawText(300, 294, QStringLiteral("Connector Lock Tab"));
    drawArrow(painter, QPointF(296, 291), QPointF(lock.right() + 2, lock.center().y()));

    const QRect body = ConnectionsPicture::connectorBody();
    painter.drawText(QRect(body.left(), body.bottom() + 4, body.width(), 16), Qt::AlignHCenter,
                     QStringLiteral("Pin lock side"));
    drawBoxedLabel(painter, QStringLiteral("PIN 1"), ConnectionsPicture::cavity(1).center().x(),
                   body.bottom() + 24);
    drawBoxedLabel(painter, QStringLiteral("PIN 14"),
                   ConnectionsPicture::cavity(ConnectionsPicture::kPinCount).center().x(),
                   body.bottom() + 24);

    QFont caption = pictureFont(true);
    caption.setPixelSize(kTextPixels + 2);
    painter.setFont(caption);
    painter.drawText(QRect(body.left(), body.bottom() + 62, body.width(), 20), Qt::AlignHCenter,
                     QStringLiteral("Back Side View"));
}

void drawNotes(QPainter& painter) {
    const QRect block = ConnectionsPicture::notesBlock();
    QFont head = pictureFont(true);
    head.setUnderline(true);
    painter.setFont(head);
    const QFontMetrics headMetrics(head);
    painter.drawText(block.left(), block.top() + headMetrics.ascent(), QStringLiteral("Notes:"));

    painter.setFont(pictureFont());
    const QFontMetrics metrics(painter.font());
    const int numberWidth = metrics.horizontalAdvance(QStringLiteral("5. "));
    int top = block.top() + headMetrics.height() + 6;
    int number = 1;
    for (const QString& note : ConnectionsPicture::notes()) {
        const QRect textArea(block.left() + numberWidth, top, block.width() - numberWidth,
                             block.bottom() - top);
        painter.drawText(QRect(block.left(), top, numberWidth, metrics.height()), Qt::AlignLeft,
                         QStringLiteral("%1.").arg(number++));
        QRect used;
        painter.drawText(textArea, Qt::AlignLeft | Qt::TextWordWrap, note, &used);
        top += used.height() + 6;
    }
}

}  // namespace

ConnectionsPicture::ConnectionsPicture(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Image1"));
    setFixedSize(kWidth, kHeight);
}

void ConnectionsPicture::draw(QPainter& painter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.fillRect(QRect(0, 0, kWidth, kHeight), Qt::white);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    drawTable(painter);
    drawConnector(painter);
    drawNotes(painter);
    painter.restore();
}

QImage ConnectionsPicture::image() {
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    QPainter painter(&picture);
    draw(painter);
    return picture;
}

const std::array<const char*, ConnectionsPicture::kColumnCount>& ConnectionsPicture::columnHeads() {
    return kHeads;
}

const std::array<const char*, ConnectionsPicture::kColumnCount>& ConnectionsPicture::wireRow(
    int wire) {
    return kWires.at(static_cast<std::size_t>(wire - 1));
}

QStringList ConnectionsPicture::notes() {
    QStringList list;
    for (const char* note : kNotes) list << QString::fromLatin1(note);
    return list;
}

int ConnectionsPicture::columnLeft(int column) {
    return kColumnLeft.at(static_cast<std::size_t>(column));
}

int ConnectionsPicture::rowBaseline(int row) {
    return kHeadBaseline + (row == 0 ? 0 : 6) + row * kRowPitch;
}

QRect ConnectionsPicture::connectorBody() {
    return kBody;
}

QRect ConnectionsPicture::cavity(int pin) {
    const int span = (kPinCount - 1) * kCavityPitch + kCavitySide;
    const int first = kBody.left() + (kBody.width() - span) / 2;
    return QRect(first + (pin - 1) * kCavityPitch, kCavityTop, kCavitySide, kCavitySide);
}

QRect ConnectionsPicture::endTab(bool left) {
    constexpr int kTabWidth = 10;
    constexpr int kTabHeight = 30;
    const int top = kBody.center().y() - kTabHeight / 2;
    return left ? QRect(kBody.left() - kTabWidth, top, kTabWidth, kTabHeight)
                : QRect(kBody.right() + 1, top, kTabWidth, kTabHeight);
}

QRect ConnectionsPicture::lockTab() {
    constexpr int kTabWidth = 44;
    constexpr int kTabHeight = 12;
    return QRect(kBody.center().x() - kTabWidth / 2, kBody.top() - kTabHeight, kTabWidth,
                 kTabHeight);
}

QRect ConnectionsPicture::notesBlock() {
    return QRect(478, 256, 270, 210);
}

QPolygonF ConnectionsPicture::arrowHead(QPointF tail, QPointF tip, double length) {
    const QLineF shaft(tip, tail);
    if (shaft.length() == 0.0) return QPolygonF{tip, tip, tip};
    const QPointF back = (tail - tip) / shaft.length() * length;
    const QPointF side(-back.y() * 0.4, back.x() * 0.4);
    return QPolygonF{tip, tip + back + side, tip + back - side};
}

void ConnectionsPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter);
}

}  // namespace forms
