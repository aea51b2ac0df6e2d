// Dwell accuracy and processor cost of a quor sweep: the sweep machine driven from the tool's
// own event pump (ppoll until the deadline) against a simulated unit answering in about 1 ms.

#include <chrono>
#include <cstdio>
#include <optional>

#include "cli/interruptpump.h"
#include "support/simulatedunit.h"
#include "sweep/plannedsweep.h"
#include "sweep/pumpdriver.h"
#include "sweep/sweepmachine.h"
#include "sweep/sweepplan.h"

namespace {

constexpr int kSteps = 200;
constexpr int kDwellMs = 20;

double ms(std::chrono::nanoseconds d) {
    return static_cast<double>(d.count()) / 1e6;
}

}  // namespace

int main() {
    benchsupport::SimulatedUnit simulated(std::chrono::microseconds(1000));
    cli::InterruptPump pump;
    sweep::PlannedSweep planned(sweep::SweepPlan::linear(2000, 2000 + kSteps - 1, 1),
                                std::chrono::milliseconds(kDwellMs), 1, std::nullopt);
    sweep::SweepMachine machine;
    sweep::PumpDriver driver(machine, simulated.link, pump);

    const double cpuBefore = benchsupport::cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    machine.run(planned);
    driver.runUntilIdle();
    const sweep::StepTiming& timing = machine.timing();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpuPercent = 100.0 * (benchsupport::cpuSeconds() - cpuBefore) / wall;

    std::printf("%d-step quor sweep, %d ms dwell, simulated unit replying in 1 ms\n", kSteps,
                kDwellMs);
    std::printf("dwell end error (ms): median %.3f p99 %.3f max %.3f\n", ms(timing.median()),
                ms(timing.p99()), ms(timing.max()));
    std::printf("processor time: %.2f %% of a core\n", cpuPercent);
    std::printf("targets: p99 error < 1 ms: %s; CPU < 2%% of a core: %s\n",
                ms(timing.p99()) < 1.0 ? "met" : "MISSED", cpuPercent < 2.0 ? "met" : "MISSED");
    return 0;
}
