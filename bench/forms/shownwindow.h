#pragma once

#include <QCoreApplication>
#include <QWindow>

#include "forms/mainwindow.h"

namespace bench {

// Runs the main window's whole start-up and returns once the platform has exposed it. Ending
// the program does nothing, so the benchmark goes on after an end.
inline void startAndWaitUntilShown(forms::MainWindow& window) {
    window.setEndProgram([] {});
    window.start();
    while (window.windowHandle() == nullptr || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

}  // namespace bench
