/*
 * Takes a print from the default printer down to a PDF file, with one drawing routine behind both.
 * printWindow tries the printer and calls offerPdf when there is none or the page fails; offerPdf
 * asks through m_prompts and draws the page again on a PDF writer. renderPage gets its scale from
 * pageTarget and uses no member, so it runs without a Printing object. The calls are synchronous,
 * dialogs included, so the window must live until they return.
 */
#include "forms/printing.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QWidget>
#include <algorithm>

namespace forms {

namespace {

class DialogPrompts : public Printing::Prompts {
  public:
    bool offerPdf(QWidget* parent, const QString& problem) override {
        const auto answer = QMessageBox::question(
            parent, Printing::tr("Print"),
            problem + QStringLiteral("\n\n") + Printing::tr("Save the page as a PDF file instead?"),
            QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Save);
        return answer == QMessageBox::Save;
    }

    QString pdfFileName(QWidget* parent, const QString& suggested) override {
        QFileDialog dialog(parent, Printing::tr("Save Page as PDF"), suggested,
                           Printing::tr("PDF files (*.pdf)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Completes a name typed without an extension, so "page" is returned as "page.pdf".
        dialog.setDefaultSuffix(QStringLiteral("pdf"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().constFirst();
    }

    void tell(QWidget* parent, const QString& message) override {
        QMessageBox::warning(parent, Printing::tr("Print"), message);
    }
};

}  // namespace

Printing::Printing(std::unique_ptr<Prompts> prompts) : m_prompts(std::move(prompts)) {
    // From here on m_prompts is not null, which offerPdf relies on.
    if (!m_prompts) m_prompts = std::make_unique<DialogPrompts>();
}

Printing::~Printing() = default;

void Printing::printWindow(QWidget& window) {
    const QPrinterInfo printerInfo = QPrinterInfo::defaultPrinter();
    if (printerInfo.isNull()) {
        offerPdf(window,
                 tr("No printer is set up on this computer, so the window cannot be printed."));
        return;
    }
    QPrinter printer(printerInfo, QPrinter::HighResolution);
    printer.setDocName(window.windowTitle());
    // The printer's state is read after renderPage has ended the painter, so an error raised while
    // the page was being painted also leads to the PDF offer.
    if (!renderPage(window, printer) || printer.printerState() == QPrinter::Error) {
        offerPdf(window,
                 tr("The printer \"%1\" did not take the page. Check that it is switched on "
                    "and ready.")
                     .arg(printerInfo.printerName()));
    }
}

void Printing::offerPdf(QWidget& window, const QString& problem) {
    if (!m_prompts->offerPdf(&window, problem)) return;
    const QString suggested = QDir::home().filePath(window.windowTitle() + QStringLiteral(".pdf"));
    const QString fileName = m_prompts->pdfFileName(&window, suggested);
    // An empty name is the operator's cancel, so it ends quietly, without a message.
    if (fileName.isEmpty()) return;
    QPdfWriter writer(fileName);
    writer.setTitle(window.windowTitle());
    if (!renderPage(window, writer)) {
        m_prompts->tell(&window, tr("The file \"%1\" could not be written. Choose a folder you may "
                                    "write to and try again.")
                                     .arg(QDir::toNativeSeparators(fileName)));
    }
}

bool Printing::renderPage(QWidget& window, QPagedPaintDevice& device) {
    // For a printer Qt paints the widgets into an off-screen image the size of the printable area
    // in printer dots; at a printer's full 1200 dpi that is about a gigabyte for one page.
    if (auto* printer = dynamic_cast<QPrinter*>(&device);
        printer && printer->resolution() > kPrinterDpi)
        printer->setResolution(kPrinterDpi);
    QPainter painter;
    if (!painter.begin(&device)) return false;
    // The painter's origin is the top left of the printable area, and the device's size is that
    // area's size in device pixels.
    const QRectF printable(0, 0, device.width(), device.height());
    const QRectF target = pageTarget(window.size(), printable);
    painter.translate(target.topLeft());
    // With the origin already moved, this maps window pixels to device pixels. The divisions need
    // a window of non-zero width and height.
    painter.scale(target.width() / window.width(), target.height() / window.height());
    window.render(&painter, QPoint(), QRegion(),
                  QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return painter.end();
}

QRectF Printing::pageTarget(QSizeF source, QRectF printable) {
    if (source.isEmpty() || printable.isEmpty()) return QRectF(printable.topLeft(), QSizeF(0, 0));
    // The smaller ratio lets both sides fit. An 800 by 600 window on a 2400 by 3000 area has the
    // ratios 3 and 5, so it is drawn at 3, as 2400 by 1800.
    const double scale =
        std::min(printable.width() / source.width(), printable.height() / source.height());
    return QRectF(printable.topLeft(), source * scale);
}

}  // namespace forms
