// Time from program start to the main window shown, with one simulated unit answering after
// 1 ms, next to the time of the start-up's exchanges alone, the process's peak memory, and the
// time of a console send from its click to the reply painted.
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <chrono>
#include <cstdio>
#include <string>

#include "forms/mainwindow.h"
#include "shownwindow.h"
#include "sim/simhidplatform.h"
#include "support/refreshcommands.h"
#include "unit/commands.h"
#include "usb/usblink.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::microseconds kReplyLatency{1000};

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One discovery and the 38 commands of two refreshes, without any window.
double exchangesAlone() {
    sim::SimHidPlatform platform;
    platform.setDefaultLatency(kReplyLatency);
    platform.addUnit();
    usb::UsbLink link(platform);
    const Clock::time_point start = Clock::now();
    link.findUnits();
    for (int run = 0; run < 2; ++run)
        for (const std::string& command : testsupport::kRefreshCommands) link.exchange(command);
    return millisecondsSince(start);
}

// A command typed into the command box and sent: the send with the unit information refresh
// that follows it, then the repaint that shows the reply.
double consoleSendShown(forms::MainWindow& window) {
    auto* box = window.findChild<QComboBox*>(QStringLiteral("cboCommand"));
    box->setEditText(QStringLiteral("F5000.5"));
    QCoreApplication::processEvents();
    const Clock::time_point start = Clock::now();
    window.onSendCommandClicked();
    // The exchanges run on the window's worker; their writes come back as events.
    while (window.exchangesPending())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    QCoreApplication::processEvents();
    return millisecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    const Clock::time_point programStart = Clock::now();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    sim::SimHidPlatform platform;
    platform.setDefaultLatency(kReplyLatency);
    platform.addUnit();
    forms::MainWindow window(platform);
    bench::startAndWaitUntilShown(window);
    const double startUp = millisecondsSince(programStart);

    const double exchanges = exchangesAlone();
    const double consoleSend = consoleSendShown(window);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;

    std::printf("platform                       %s\n", qPrintable(QApplication::platformName()));
    std::printf("start to window shown          %8.1f ms\n", startUp);
    std::printf("discovery + 38 exchanges alone %8.1f ms  (reply latency %lld us)\n", exchanges,
                static_cast<long long>(kReplyLatency.count()));
    std::printf("added by the start-up          %8.1f ms  (target < 150 ms)\n",
                startUp - exchanges);
    std::printf("peak memory (ru_maxrss)        %8.1f MB  (target < 100 MB)\n", peakMb);
    std::printf("console send to reply painted  %8.1f ms  (send, its refresh, the repaint)\n",
                consoleSend);
    return 0;
}
