// Software cost of one command/reply exchange: through UsbLink::exchange, and through the
// platform layer alone (one write and one read), against a simulated unit that answers at once.
// The difference is what the link itself adds to every exchange. Tracing is off in both; a third
// figure gives the exchange with a wire trace written to a file, for comparison.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/simhidplatform.h"
#include "usb/tracingplatform.h"
#include "usb/usblink.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWarmUp = 2000;
constexpr int kRounds = 50000;

struct Figures {
    double median;
    double p99;
};

template <typename Exchange>
Figures measure(Exchange&& exchange) {
    for (int i = 0; i < kWarmUp; ++i) exchange();
    std::vector<double> us(kRounds);
    for (auto& sample : us) {
        const auto start = Clock::now();
        exchange();
        sample = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// Exchanges through a link of its own, whose handles close before the next link opens any: the
// simulated unit stops answering once one open handle holds 64 unread replies.
Figures exchanges(usb::HidPlatform& platform) {
    usb::UsbLink link(platform);
    link.findUnits();
    const std::string command = "R0000";
    return measure([&] { link.exchange(command); });
}

}  // namespace

int main() {
    sim::SimHidPlatform platform;
    platform.setDefaultLatency(std::chrono::microseconds(0));
    platform.addUnit();

    // Bare platform layer: one 65-byte output report, one 64-byte payload read.
    auto device = platform.open(platform.unitPath(1), nullptr);
    std::vector<std::uint8_t> report(65, 0);
    report[1] = 'R';
    std::fill(report.begin() + 2, report.begin() + 6, '0');
    std::vector<std::uint8_t> payload(64);
    const Figures bare = measure([&] {
        device->write(report);
        device->read(payload, std::chrono::milliseconds(1000));
    });
    device.reset();

    const Figures linked = exchanges(platform);

    const std::string traceFile =
        (std::filesystem::temp_directory_path() / "quor-exchange-bench.trace").string();
    const Figures tracing =
        exchanges(*usb::TracingPlatform::toFile(platform, traceFile, "quor_usb_bench"));
    std::filesystem::remove(traceFile);

    std::printf("exchange cost over %d rounds, zero-latency simulated unit (microseconds)\n",
                kRounds);
    std::printf("  %-28s median %8.3f   p99 %8.3f\n", "platform write + read", bare.median,
                bare.p99);
    std::printf("  %-28s median %8.3f   p99 %8.3f\n", "UsbLink::exchange", linked.median,
                linked.p99);
    std::printf("  %-28s median %8.3f   p99 %8.3f\n", "with a wire trace to a file", tracing.median,
                tracing.p99);
    std::printf("  link adds: median %.3f us (ratio %.2f), p99 %.3f us; target < 10 us\n",
                linked.median - bare.median, linked.median / bare.median, linked.p99 - bare.p99);
    return 0;
}
