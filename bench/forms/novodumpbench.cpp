// Time of the NOVO dump into its window (61 reads, a row and a repaint each) against a simulated
// unit answering after 1 ms, next to the time of the same 61 exchanges without any window.
#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "forms/qteventpump.h"
#include "forms/referencewindows.h"
#include "support/simulatedunit.h"
#include "unit/commands.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::microseconds kReplyLatency{1000};
constexpr int kRounds = 15;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    benchsupport::SimulatedUnit simulated(kReplyLatency);
    usb::UsbLink& link = simulated.link;
    forms::QtEventPump pump;
    QWidget owner;
    forms::ReferenceWindows windows(&owner);

    std::vector<double> dumps;
    std::vector<double> alone;
    for (int round = 0; round < kRounds; ++round) {
        windows.onNovoLocationsTriggered();  // start each round from the map, so the list does not
                                             // grow
        Clock::time_point start = Clock::now();
        windows.onPrintNovoTriggered(link, pump);
        dumps.push_back(millisecondsSince(start));

        start = Clock::now();
        for (int location = 0; location <= 60; ++location) {
            link.exchange(unit::readLocationCommand(location));
        }
        alone.push_back(millisecondsSince(start));
    }
    const double dump = median(dumps);
    const double exchanges = median(alone);
    std::printf("NOVO dump into its window      %8.1f ms  (median of %d)\n", dump, kRounds);
    std::printf("its 61 exchanges alone         %8.1f ms  (reply latency %lld us)\n", exchanges,
                static_cast<long long>(kReplyLatency.count()));
    std::printf("added by the window            %8.1f ms  (x%.2f of the exchanges)\n",
                dump - exchanges, dump / exchanges);
    return 0;
}
