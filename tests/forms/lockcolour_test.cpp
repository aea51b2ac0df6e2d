// The lock field's colour as the window draws it, under each style the console runs with: Fusion
// on Linux, the Windows styles on Windows (windowsvista where Qt has it, under Wine among them).
#include <QApplication>
#include <QImage>
#include <QStyle>
#include <QStyleFactory>
#include <tuple>

#include "mainwindowfixture.h"

namespace forms::test {
namespace {

enum class Hue { Green, Red };

// Pixels of the image where the hue clearly dominates: the text's strokes and their
// anti-aliased edges, never the grey frame or the white box.
int pixelsOf(const QImage& image, Hue hue) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            const int main = hue == Hue::Green ? p.green() : p.red();
            const int others =
                hue == Hue::Green ? std::max(p.red(), p.blue()) : std::max(p.green(), p.blue());
            if (main - others > 40) ++count;
        }
    }
    return count;
}

QStringList stylesToTry() {
    QStringList styles = {QStringLiteral("Fusion"), QStringLiteral("Windows")};
    for (const QString& key : QStyleFactory::keys()) {
        if (key.compare(QStringLiteral("windowsvista"), Qt::CaseInsensitive) == 0) styles << key;
    }
    return styles;
}

class LockColourTest : public MainWindowTest {
  protected:
    ~LockColourTest() override {
        window.reset();
        QApplication::setStyle(m_original);
    }
    QString m_original = QApplication::style()->name();
};

TEST_F(LockColourTest, LockedIsGreenAndUnlockedDarkRedUnderEveryStyle) {
    const int k = addUnit();
    for (const QString& style : stylesToTry()) {
        SCOPED_TRACE(style.toStdString());
        QApplication::setStyle(style);
        window.reset();
        load();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        for (const auto& [status, shown, hue, other] :
             {std::tuple{"01000011", "Locked", Hue::Green, Hue::Red},
              std::tuple{"01000001", "YIG Unlocked", Hue::Red, Hue::Green}}) {
            sim.unit(k).setStatus(status);
            window->refreshUnitInfo();
            settle();
            ASSERT_EQ(text("txtPLLstatus"), shown);
            QWidget* field = control("txtPLLstatus");
            ASSERT_EQ(field->style()->name(), QString()) << "the field's own proxy style";
            const QImage image = field->grab().toImage().convertToFormat(QImage::Format_RGB32);
            EXPECT_GT(pixelsOf(image, hue), 3) << shown;
            EXPECT_EQ(pixelsOf(image, other), 0) << shown;
        }
    }
}

}  // namespace
}  // namespace forms::test
