#pragma once

#include <QDialog>
#include <QRect>
#include <string_view>

#include "forms/layouttable.h"

class QListWidget;
class QPushButton;

namespace forms {

class Printing;

// A place and size in twips; 15 twips are one pixel at 96 dots per inch.
struct TwipsRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

constexpr QRect toPixels(const TwipsRect& r) {
    return QRect(twipsToPixels(r.left), twipsToPixels(r.top), twipsToPixels(r.width),
                 twipsToPixels(r.height));
}

// What the three reference windows share: a fixed client area opened at a fixed screen place, an
// OK button that only hides the window, a Print button, and the keyboard focus kept on OK.
class ReferenceWindow : public QDialog {
    Q_OBJECT

  public:
    struct Layout {
        const char* objectName;
        const char* caption;
        TwipsRect client;  // screen place and size of the client area when first opened
        TwipsRect ok;
        TwipsRect print;
    };

    // The windows take the font of owner, the main window, when there is one. They are top-level
    // windows of their own, not children of owner; whoever creates one deletes it.
    ReferenceWindow(const Layout& layout, Printing& printing, QWidget* owner);

    QPushButton* okButton() const { return m_okButton; }
    QPushButton* printButton() const { return m_printButton; }

    // Shows the window without waiting for it; a shown window stays shown.
    void showWindow();

    void onOkClicked();
    void onPrintClicked();

  protected:
    // A single-column list that cuts long rows at its right edge instead of scrolling sideways.
    QListWidget* makeList(const char* objectName, const TwipsRect& place);
    static QString rowText(std::string_view row);
    // Without a main window: the platform's sans-serif face at the main window's size.
    static QFont defaultFont();

    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void putFocusOnOK();

    Printing& m_printing;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_printButton = nullptr;
};

}  // namespace forms
