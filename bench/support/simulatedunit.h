#pragma once

#include <sys/resource.h>

#include <chrono>

#include "sim/simhidplatform.h"
#include "usb/usblink.h"

namespace benchsupport {

// One simulated unit behind the real link, found and chosen, as the benchmarks talk to it.
struct SimulatedUnit {
    explicit SimulatedUnit(std::chrono::microseconds latency) {
        platform.setDefaultLatency(latency);
        platform.addUnit();
        link.findUnits();
    }

    sim::SimHidPlatform platform;
    usb::UsbLink link{platform};
};

// Processor time this process has used, user and system, in seconds.
inline double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace benchsupport
