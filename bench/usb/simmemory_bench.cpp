// Memory of the simulated units over a long run: 20 million "F..." commands through the link to
// the demo mode's bus, and as many straight into a unit model as quor-virtual-unit runs it. With
// the command logs off outside tests, the peak must not grow with the number of commands.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/simhidplatform.h"
#include "usb/usblink.h"

namespace {

std::string frequencyCommand(long i) {
    std::string command = "F";
    command += std::to_string(2000 + i % 16000);
    return command;
}

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const long commands = argc > 1 ? std::atol(argv[1]) : 20'000'000;
    const auto platform = sim::makeDemoPlatform(1);
    platform->setLatency(1, std::chrono::microseconds(0));
    usb::UsbLink link(*platform);
    link.findUnits();

    const long before = peakKilobytes();
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < commands; ++i) {
        link.exchange(frequencyCommand(i));
        if (i == commands / 10)
            std::printf("after %ld commands   %8.1f MB peak\n", i, peakKilobytes() / 1024.0);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("demo bus, %ld commands through the link: peak %.1f MB (%.1f MB before), %.1f s\n",
                commands, peakKilobytes() / 1024.0, before / 1024.0, seconds);

    sim::UnitModel model;
    model.keepCommandLog(false);  // as quor-virtual-unit runs its units
    for (long i = 0; i < commands; ++i) model.handle(frequencyCommand(i));
    std::printf("unit model as the virtual unit runs it, %ld more commands: peak %.1f MB\n",
                commands, peakKilobytes() / 1024.0);
    return 0;
}
