// Under a real X server with a window manager (scripts/stacking-check starts both): the NOVO window
// opens above the main window, and raising the main window then puts it above the NOVO window, as
// it does for any two ordinary top-level windows. A window manager keeps a transient window (a
// dialog of the main window) above its parent whatever the operator raises.
#include <QAction>
#include <QApplication>
#include <QProcess>
#include <QTest>
#include <cstdio>

#include "forms/mainwindow.h"
#include "sim/simhidplatform.h"

namespace {

// Client windows from bottom to top, as the window manager stacks them.
QStringList stacking() {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-notype"),
                                          QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    xprop.waitForFinished(5000);
    const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
    QStringList ids;
    for (QString id : out.section(QLatin1Char('#'), 1).split(QLatin1Char(','))) {
        bool ok = false;
        const qulonglong value = id.trimmed().toULongLong(&ok, 16);
        if (ok) ids << QString::number(value);
    }
    return ids;
}

bool above(const QWidget& upper, const QWidget& lower) {
    const QStringList ids = stacking();
    const auto up = ids.indexOf(QString::number(upper.winId()));
    const auto low = ids.indexOf(QString::number(lower.winId()));
    std::printf("stacking %s: upper at %lld, lower at %lld\n",
                ids.join(QLatin1Char(' ')).toLatin1().constData(), static_cast<long long>(up),
                static_cast<long long>(low));
    return up >= 0 && low >= 0 && up > low;
}

bool activate(const QWidget& window) {
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                              QString::number(window.winId())}) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    sim::SimHidPlatform platform;
    platform.addUnit();
    forms::MainWindow window(platform);
    window.setEndProgram([] {});
    window.start();
    // The window shows once its load handling, on the exchange worker, has ended.
    if (!QTest::qWaitFor([&window] { return !window.exchangesPending(); }, 10000))
        return std::puts("the load handling did not end"), 2;
    if (!QTest::qWaitForWindowExposed(&window)) return std::puts("main window not shown"), 2;
    window.findChild<QAction*>(QStringLiteral("NOVOloc"))->trigger();
    QWidget* novo = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("frmNOVOmap")) novo = w;
    }
    if (novo == nullptr || !QTest::qWaitForWindowExposed(novo))
        return std::puts("NOVO window not shown"), 2;
    QTest::qWait(300);
    if (!above(*novo, window)) return std::puts("FAIL: the NOVO window opened below"), 1;

    if (!activate(window)) return std::puts("xdotool could not activate the main window"), 2;
    QTest::qWait(300);
    if (!above(window, *novo)) {
        std::puts("FAIL: the raised main window stays below the NOVO window");
        return 1;
    }
    std::puts("ok: the raised main window stands above the NOVO window");
    return 0;
}
