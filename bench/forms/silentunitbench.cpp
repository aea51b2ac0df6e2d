// The window's longest event-loop stall when the operator clicks Send, then Self Test, against a
// unit that has gone silent (offscreen platform, one simulated unit answering in 1 ms until it
// falls silent, the reply limit of 1 s). A precise 2 ms timer stands for the window's other work
// (painting, keys, the sweep's events): the longest gap between its ticks, from just before the
// click until the exchange's outcome is on the status line, is the stall. Each click is made on a
// window of its own whose unit answered its start-up, so each meets a whole reply limit.

#include <QAbstractButton>
#include <QApplication>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "forms/mainwindow.h"
#include "sim/simhidplatform.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

void runEventsFor(std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    while (Clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

struct Stall {
    double longestMs = 0;
    double outcomeMs = 0;
};

Stall clickAndWatch(forms::MainWindow& window, const char* button) {
    auto* status = window.findChild<QStatusBar*>(QStringLiteral("statusLine"));
    status->clearMessage();
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start(2);
    const auto clicked = Clock::now();
    last = clicked;
    window.findChild<QAbstractButton*>(QLatin1String(button))->click();
    const auto giveUp = clicked + std::chrono::seconds(10);
    while (!status->currentMessage().contains(QStringLiteral("did not answer")) &&
           Clock::now() < giveUp) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    const auto outcome = Clock::now();
    // The tick that ends a stall comes after the outcome when the stall lasted until then.
    QCoreApplication::processEvents();
    longest = std::max(longest, Clock::now() - last);
    return {Ms(longest).count(), Ms(outcome - clicked).count()};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("window stall against a unit fallen silent (reply limit 1000 ms)\n");
    for (const auto& [name, button] :
         {std::pair{"Send", "cmdCommand"}, std::pair{"Self Test", "cmdSelfTest"}}) {
        sim::SimHidPlatform sim;
        sim.setDefaultLatency(std::chrono::milliseconds(1));
        sim.addUnit();
        forms::MainWindow window(sim);
        window.setEndProgram([] {});
        window.start();
        runEventsFor(std::chrono::milliseconds(1500));
        {
            const auto link = window.lockLink();
            sim.setNeverAnswers(1, true);
        }
        const Stall s = clickAndWatch(window, button);
        std::printf("%-10s longest stall %.1f ms, outcome shown after %.1f ms\n", name, s.longestMs,
                    s.outcomeMs);
    }
    return 0;
}
