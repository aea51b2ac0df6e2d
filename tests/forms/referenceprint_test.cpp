#include <QFile>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <optional>

#include "forms/commandswindow.h"
#include "forms/connectionswindow.h"
#include "forms/novowindow.h"
#include "referencefixture.h"

namespace forms::test {
namespace {

int pageCount(const QString& pdf) {
    QFile file(pdf);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QString content = QString::fromLatin1(file.readAll());
    return static_cast<int>(
        content.count(QRegularExpression(QStringLiteral("/Type\\s*/Page(?!s)"))));
}

std::optional<QString> pdfText(const QString& pdf) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty()) return std::nullopt;
    QProcess process;
    process.start(tool, {pdf, QStringLiteral("-")});
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The page as a grey image, from the PDF file itself.
std::optional<QImage> pdfImage(const QString& pdf, const QString& dir) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (tool.isEmpty()) return std::nullopt;
    QProcess process;
    process.start(tool, {"-gray", "-r", "36", "-singlefile", pdf, dir + "/page"});
    process.waitForFinished(30000);
    QImage image(dir + "/page.pgm");
    if (image.isNull()) return std::nullopt;
    return image;
}

// The finest resolution, in dots per inch, of the images on the pages.
std::optional<int> imageDpi(const QString& pdf) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdfimages"));
    if (tool.isEmpty()) return std::nullopt;
    QProcess process;
    process.start(tool, {QStringLiteral("-list"), pdf});
    process.waitForFinished(30000);
    int finest = 0;
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split('\n')) {
        const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
        if (fields.size() >= 14 && fields[0].toInt() > 0)
            finest = std::max({finest, fields[12].toInt(), fields[13].toInt()});
    }
    return finest;
}

// Bounding box of everything that is not white paper.
QRect inkBox(const QImage& page) {
    QRect box;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 250) box |= QRect(x, y, 1, 1);
    return box;
}

class ReferencePrintTest : public ReferenceFixture {
  protected:
    QString writePdf(QWidget& window,
                     QPageLayout::Orientation orientation = QPageLayout::Portrait) {
        const QString name = dir.filePath(window.objectName() + ".pdf");
        QPdfWriter writer(name);
        writer.setPageOrientation(orientation);
        EXPECT_TRUE(Printing::renderPage(window, writer));
        return name;
    }

    QTemporaryDir dir;
};

TEST(PrintingPageTarget, KeepsProportionsAtTopLeft) {
    const struct {
        QSizeF source;
        QRectF printable;
        QRectF target;
    } cases[] = {
        {{800, 600}, {0, 0, 1000, 1000}, {0, 0, 1000, 750}},  // width limits
        {{600, 800}, {0, 0, 1000, 1000}, {0, 0, 750, 1000}},  // height limits
        {{787, 927}, {50, 60, 7870, 18540}, {50, 60, 7870, 9270}},
        {{0, 0}, {5, 5, 100, 100}, {5, 5, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(Printing::pageTarget(c.source, c.printable), c.target);
}

TEST_F(ReferencePrintTest, PageHoldsTheWindowScaledIntoThePrintableArea) {
    refs->onConnectionsTriggered();
    QWidget& window = *refs->connectionsWindow();
    const struct {
        QPageLayout::Orientation orientation;
        bool widthLimits;
    } cases[] = {{QPageLayout::Portrait, true}, {QPageLayout::Landscape, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        const QString pdf = writePdf(window, c.orientation);
        EXPECT_EQ(pageCount(pdf), 1);
        const auto page = pdfImage(pdf, dir.path());
        if (!page) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
        const QRect ink = inkBox(*page);
        const int margin = ink.left();
        EXPECT_NEAR(ink.top(), margin, 2);
        EXPECT_LT(margin, page->width() / 10);
        const double aspect = double(window.width()) / window.height();
        EXPECT_NEAR(double(ink.width()) / ink.height(), aspect, 0.02);
        if (c.widthLimits) {
            EXPECT_NEAR(ink.right(), page->width() - 1 - margin, 2);
        } else {
            EXPECT_NEAR(ink.bottom(), page->height() - 1 - margin, 2);
        }
    }
}

TEST_F(ReferencePrintTest, PageShowsOnlyWhatTheWindowShows) {
    connectUnit();
    refs->onCommandsTriggered();
    refs->onConnectionsTriggered();
    refs->onNovoLocationsTriggered();
    dump();
    NovoWindow& novo = *refs->novoWindow();
    ASSERT_EQ(novo.list()->count(), 132);

    const auto top = pdfText(writePdf(novo));
    if (!top) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    EXPECT_TRUE(top->contains("QUOR/VELD NOVO Location List:"));
    EXPECT_TRUE(top->contains("40 - Switching Speed Spec."));
    const QWidget* viewport = novo.list()->viewport();
    const int lastInView = novo.list()->indexAt(QPoint(1, viewport->height() - 1)).row();
    ASSERT_LT(lastInView, 67 + 3);  // the dump's column heads are out of view
    EXPECT_FALSE(top->contains("NOVO Address"));
    EXPECT_FALSE(top->contains("0060"));

    novo.list()->scrollToBottom();
    const auto bottom = pdfText(writePdf(novo));
    EXPECT_TRUE(bottom->contains("0060"));
    EXPECT_TRUE(bottom->contains("Current NOVO Location (0-60)"));
    EXPECT_FALSE(bottom->contains("QUOR/VELD NOVO Location List:"));

    // The long status row is cut at the list's edge on paper as on screen.
    const auto commands = pdfText(writePdf(*refs->commandsWindow()));
    EXPECT_TRUE(commands->contains("D6 = Self Test Status"));
    EXPECT_FALSE(commands->contains("NOVO Lock Status."));
    EXPECT_FALSE(commands->contains(QChar(0x2026)));  // cut, not elided

    const auto connections = pdfText(writePdf(*refs->connectionsWindow()));
    for (const char* text : {"LENGTH", "Back Side View", "Connector Lock Tab",
                             "Notes:", "The above connections are for Serial Interface operation."})
        EXPECT_TRUE(connections->contains(text)) << text;
}

// Unlike a PDF writer, a printer gets the window as one image in printer dots.
TEST_F(ReferencePrintTest, PrinterPageIsAnImageOfBoundedResolution) {
    refs->onNovoLocationsTriggered();
    const QString pdf = dir.filePath("printer.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    ASSERT_TRUE(Printing::renderPage(*refs->novoWindow(), printer));
    EXPECT_EQ(pageCount(pdf), 1);
    const auto dpi = imageDpi(pdf);
    if (!dpi) GTEST_SKIP() << "pdfimages (poppler-utils) is not installed";
    EXPECT_GE(*dpi, 150);  // still sharp on paper
    EXPECT_LE(*dpi, Printing::kPrinterDpi);
}

TEST_F(ReferencePrintTest, WithoutPrinterThePageMayBeSavedAsPdf) {
    if (!QPrinterInfo::defaultPrinter().isNull()) GTEST_SKIP() << "a printer is installed here";
    const struct {
        const char* name;
        bool accept;
        QString fileName;
        bool written;
        int told;
    } cases[] = {
        {"declined", false, {}, false, 0},
        {"file dialog cancelled", true, {}, false, 0},
        {"saved", true, dir.filePath("saved.pdf"), true, 0},
        {"folder missing", true, dir.filePath("missing/saved.pdf"), false, 1},
    };
    refs->onCommandsTriggered();
    CommandsWindow& window = *refs->commandsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts = PromptLog{c.accept, c.fileName, {}, {}, {}};
        QTest::mouseClick(window.printButton(), Qt::LeftButton);
        ASSERT_EQ(prompts.problems.size(), 1);
        EXPECT_TRUE(prompts.problems[0].contains("No printer"));
        EXPECT_EQ(prompts.suggestions.size(), c.accept ? 1 : 0);
        EXPECT_EQ(prompts.told.size(), c.told);
        if (!c.fileName.isEmpty()) {
            EXPECT_EQ(pageCount(c.fileName), c.written ? 1 : -1);
        }
        // Nothing is left blocked or changed.
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.list()->count(), 28);
        EXPECT_EQ(QApplication::focusWidget(), window.okButton());
    }
}

}  // namespace
}  // namespace forms::test
