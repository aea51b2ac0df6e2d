#pragma once

#include <QCoreApplication>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <memory>

class QPagedPaintDevice;
class QWidget;

namespace forms {

// Prints a window's client area, with its controls as they stand, as one page of the default
// printer. Without a printer, or when the printer refuses the page, the operator is told why and
// may save the same page as a PDF file.
class Printing {
    Q_DECLARE_TR_FUNCTIONS(forms::Printing)

  public:
    // The operator's side of a failed print; tests answer it themselves.
    class Prompts {
      public:
        virtual ~Prompts() = default;
        // Says why the page was not printed; true when the operator wants a PDF file instead.
        virtual bool offerPdf(QWidget* parent, const QString& problem) = 0;
        // The file to write; empty when the operator cancels.
        virtual QString pdfFileName(QWidget* parent, const QString& suggested) = 0;
        virtual void tell(QWidget* parent, const QString& message) = 0;
    };

    // With no prompts given, message boxes and a file dialog ask the operator.
    explicit Printing(std::unique_ptr<Prompts> prompts = nullptr);
    ~Printing();
    Printing(const Printing&) = delete;
    Printing& operator=(const Printing&) = delete;

    void printWindow(QWidget& window);

    // Sharp text on paper without a page image of hundreds of megabytes.
    static constexpr int kPrinterDpi = 300;

    // The window's client area, scaled keeping its proportions to fill the printable width or
    // height, whichever limits first, at the top left of the printable area. The device is a
    // printer or a PDF writer alike; a printer set finer than kPrinterDpi is brought down to it.
    // False when the device could not be opened.
    static bool renderPage(QWidget& window, QPagedPaintDevice& device);

    // Where a source of the given size lands on a printable area, in the area's coordinates.
    static QRectF pageTarget(QSizeF source, QRectF printable);

  private:
    void offerPdf(QWidget& window, const QString& problem);

    std::unique_ptr<Prompts> m_prompts;
};

}  // namespace forms
