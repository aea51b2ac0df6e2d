// Dwell accuracy and processor cost of a linear sweep against a simulated unit answering in
// about 1 ms, with the window's event-loop wait and, side by side, with a wait that polls the
// clock and handles messages without ever sleeping. The window's sweep controls run over the
// tests' plain fields (FakeFields), stamping the moments each step writes the display and reads
// the dwell.

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fakefields.h"
#include "forms/fields.h"
#include "forms/qteventpump.h"
#include "forms/sweepcontrols.h"
#include "support/simulatedunit.h"
#include "sweep/pumpdriver.h"
#include "sweep/sweepmachine.h"
#include "usb/usblink.h"

namespace {

using Clock = std::chrono::steady_clock;
using forms::Control;

constexpr int kSteps = 200;
constexpr int kDwellMs = 20;

class PollingPump : public core::EventPump {
  public:
    Clock::time_point now() const override { return Clock::now(); }
    void processPendingEvents() override { QCoreApplication::processEvents(); }
    void waitForEventsUntil(Clock::time_point) override { QCoreApplication::processEvents(); }
};

// The sweep fields; stamps the two moments of each step that frame the exchange: the display
// write just before the command goes out and the dwell read just after the reply came back.
class StampingFields : public forms::test::FakeFields {
  public:
    std::vector<Clock::time_point> sendTimes, replyTimes;

    std::string text(Control c) const override {
        if (c == Control::txtDwellTime)
            const_cast<StampingFields*>(this)->replyTimes.push_back(Clock::now());
        return FakeFields::text(c);
    }
    void setText(Control c, const std::string& t) override {
        if (c == Control::txtCurrentFreq) sendTimes.push_back(Clock::now());
        FakeFields::setText(c, t);
    }
    void showStatus(const std::string& message) override {
        std::printf("status: %s\n", message.c_str());
    }
};

struct Figures {
    double median = 0, p99 = 0, max = 0;  // ms of step period beyond dwell + exchange
    double cpuPercent = 0;                // of one core, over the sweep's wall time
    double meanExchangeMs = 0;
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(index, v.size() - 1)];
}

Figures runSweep(core::EventPump& pump) {
    benchsupport::SimulatedUnit simulated(std::chrono::microseconds(1000));

    StampingFields fields;
    fields.texts = {
        {Control::txtFmin, "2000.000"},  {Control::txtFmax, "20000.000"},
        {Control::txtStartFreq, "2000"}, {Control::txtStopFreq, std::to_string(2000 + kSteps - 1)},
        {Control::txtStepSize, "1"},     {Control::txtDwellTime, std::to_string(kDwellMs)}};
    fields.checked[Control::optSingleSweep] = true;
    sweep::SweepMachine machine(sweep::SweepOptions{.stopSendsCurrent = true, .nestedRuns = true});
    sweep::PumpDriver driver(machine, simulated.link, pump);
    forms::SweepControls controls(fields, machine, driver, {});

    const double cpuBefore = benchsupport::cpuSeconds();
    const auto wallBefore = Clock::now();
    controls.run();  // the pump driver returns when the sweep has ended
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const double cpu = benchsupport::cpuSeconds() - cpuBefore;

    std::vector<double> errors;
    double exchanges = 0;
    for (int i = 0; i + 1 < kSteps; ++i) {
        const auto ms = [](Clock::duration d) {
            return std::chrono::duration<double, std::milli>(d).count();
        };
        const double period = ms(fields.sendTimes[i + 1] - fields.sendTimes[i]);
        const double exchange = ms(fields.replyTimes[i] - fields.sendTimes[i]);
        exchanges += exchange;
        errors.push_back(std::abs(period - (kDwellMs + exchange)));
    }
    Figures f;
    f.median = percentile(errors, 0.5);
    f.p99 = percentile(errors, 0.99);
    f.max = *std::max_element(errors.begin(), errors.end());
    f.cpuPercent = 100.0 * cpu / wall;
    f.meanExchangeMs = exchanges / static_cast<double>(errors.size());
    return f;
}

void print(const char* name, const Figures& f) {
    std::printf("%-22s %8.3f %8.3f %8.3f %12.3f %10.2f\n", name, f.median, f.p99, f.max,
                f.meanExchangeMs, f.cpuPercent);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("%d-step sweep, %d ms dwell, simulated unit replying in 1 ms\n", kSteps, kDwellMs);
    std::printf("%-22s %8s %8s %8s %12s %10s\n", "wait", "err med", "err p99", "err max",
                "exchange ms", "CPU %core");
    std::printf("%-22s %8s %8s %8s\n", "", "(ms)", "(ms)", "(ms)");

    forms::QtEventPump eventLoop;
    const Figures ours = runSweep(eventLoop);
    print("event loop (ours)", ours);

    PollingPump polling;
    const Figures reference = runSweep(polling);
    print("polling reference", reference);

    const double ratio = ours.cpuPercent > 0 ? reference.cpuPercent / ours.cpuPercent : INFINITY;
    std::printf("processor time: polling uses %.0fx the event-loop wait\n", ratio);
    std::printf(
        "targets: p99 error < 1 ms: %s; CPU < 2%% of a core: %s; >= 50x less than polling: %s\n",
        ours.p99 < 1.0 ? "met" : "MISSED", ours.cpuPercent < 2.0 ? "met" : "MISSED",
        ratio >= 50.0 ? "met" : "MISSED");
    return 0;
}
