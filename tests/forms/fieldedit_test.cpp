// The main window's text boxes repaint only themselves when their text changes and still look
// exactly as plain line edits on the same background.
#include "forms/fieldedit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace forms::test {
namespace {

// A window with one text box at the place and size of the current-frequency field, with its
// caption label above it overlapping by one pixel, as in the main window.
struct FieldWindow {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QLabel* caption = new QLabel(QStringLiteral("Frequency: MHz"), window.get());
    QLineEdit* edit;

    explicit FieldWindow(QLineEdit* box) : edit(box) {
        window->resize(120, 60);
        caption->setObjectName(QStringLiteral("caption"));
        caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        caption->setGeometry(16, 4, 81, 17);
        edit->setParent(window.get());
        edit->setObjectName(QStringLiteral("field"));
        edit->setGeometry(16, 20, 81, 19);
        // Focus is given on purpose only: a focused box has a frame of another colour.
        edit->setFocusPolicy(Qt::NoFocus);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // What the window shows now, as the screen has it after the pending repaints.
    QImage shown() const {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return window->screen()
            ->grabWindow(window->winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
};

class PaintLog : public QObject {
  public:
    std::map<std::string, int> paints;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints[watched->objectName().toStdString()];
        return false;
    }
};

TEST(FieldEdit, NewTextRepaintsTheFieldAlone) {
    FieldWindow view(new FieldEdit);
    view.edit->setText(QStringLiteral("2000.000000"));
    view.shown();

    PaintLog log;
    qApp->installEventFilter(&log);
    for (const char* text : {"2050.000000", "2100.000000", "20000.000000"}) {
        view.edit->setText(QLatin1String(text));
        view.shown();
    }
    qApp->removeEventFilter(&log);

    EXPECT_EQ(log.paints, (std::map<std::string, int>{{"field", 3}}));
}

TEST(FieldEdit, LooksExactlyAsAPlainLineEditAfterEveryChange) {
    FieldWindow plain(new QLineEdit);
    FieldWindow field(new FieldEdit);
    struct Step {
        const char* what;
        std::function<void(QLineEdit&)> apply;
    };
    const std::vector<Step> steps = {
        {"empty", [](QLineEdit&) {}},
        {"a frequency", [](QLineEdit& e) { e.setText(QStringLiteral("2000.000000")); }},
        {"the next one", [](QLineEdit& e) { e.setText(QStringLiteral("2050.000000")); }},
        {"a text wider than the box",
         [](QLineEdit& e) { e.setText(QStringLiteral("V2.14 2019-03-07 build 1234567")); }},
        {"scrolled to its start", [](QLineEdit& e) { e.setCursorPosition(0); }},
        {"green text",
         [](QLineEdit& e) {
             QPalette p = e.palette();
             p.setColor(QPalette::Text, Qt::darkGreen);
             e.setPalette(p);
             e.setText(QStringLiteral("Locked"));
         }},
        {"disabled", [](QLineEdit& e) { e.setEnabled(false); }},
        {"enabled again", [](QLineEdit& e) { e.setEnabled(true); }},
        {"resized", [](QLineEdit& e) { e.resize(96, 19); }},
        {"on a patterned backdrop",
         [](QLineEdit& e) {
             QPalette p = e.window()->palette();
             p.setBrush(QPalette::Window, QBrush(Qt::darkBlue, Qt::Dense4Pattern));
             e.window()->setPalette(p);
         }},
        {"focused",
         [](QLineEdit& e) {
             e.setFocusPolicy(Qt::StrongFocus);
             e.window()->activateWindow();
             e.setFocus();
             EXPECT_TRUE(QTest::qWaitForWindowActive(e.window()));
         }},
    };
    for (const Step& step : steps) {
        // One after the other: the focused step makes each window the active one in turn.
        step.apply(*plain.edit);
        const QImage expected = plain.shown();
        step.apply(*field.edit);
        EXPECT_EQ(field.shown(), expected) << step.what;
    }
}

TEST(FieldEdit, AFieldMadeAfterTheStyleChangedDrawsWithTheNewStyle) {
    const QString original = QApplication::style()->name();
    {
        FieldWindow first(new FieldEdit);
        first.shown();
    }
    const bool windows = original.compare(QStringLiteral("Windows"), Qt::CaseInsensitive) == 0;
    QApplication::setStyle(windows ? QStringLiteral("Fusion") : QStringLiteral("Windows"));
    {
        FieldWindow plain(new QLineEdit);
        FieldWindow field(new FieldEdit);
        plain.edit->setText(QStringLiteral("Locked"));
        field.edit->setText(QStringLiteral("Locked"));
        EXPECT_EQ(field.shown(), plain.shown())
            << "drawn with " << QApplication::style()->name().toStdString();
    }
    QApplication::setStyle(original);
}

TEST(FieldEdit, ShowsWholeTextOnlyWhenTheTextFits) {
    FieldEdit edit;
    edit.resize(81, 19);
    struct Case {
        const char* text;
        bool whole;
    };
    for (const Case& c : {Case{"", true}, Case{"50.0", true},
                          Case{"a reply far too long for a box of eighty pixels", false}}) {
        edit.setText(QLatin1String(c.text));
        EXPECT_EQ(edit.showsWholeText(), c.whole) << c.text;
    }
}

}  // namespace
}  // namespace forms::test
