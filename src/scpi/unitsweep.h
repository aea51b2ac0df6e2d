#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scpi/linkthread.h"
#include "sweep/plannedsweep.h"
#include "sweep/steptiming.h"
#include "sweep/sweepmachine.h"
#include "sweep/sweepplan.h"

namespace scpi {

// A unit's sweep in the server: the one sweep machine (sweep::SweepMachine) with a fixed plan,
// driven by an asio timer on the network thread; each command is exchanged on its unit's thread
// (LinkThread), ahead of the queries waiting there, and its dwell counts from the reply. Nothing
// polls and no thread sleeps. A sweep belongs to the unit, not to a client: it goes on when the
// client that started it leaves. A single sweep ends after its pass by sending the plan's end
// frequency, as the console's end-of-run sequence does. The server's choices of the machine's
// options: stop() (ABORt) ends a sweep at once and sends nothing, leaving the unit on the step it
// was on; a second start while one runs is refused.
class UnitSweep {
  public:
    using Clock = std::chrono::steady_clock;

    struct Step {
        double mhz = 0.0;
        Clock::time_point sent;
        Clock::time_point received;
    };

    UnitSweep(asio::any_io_executor executor, LinkThread& link, int unit);

    // False when a sweep is running already. `fmin` is where a finished list sweep leaves the unit.
    bool start(sweep::SweepPlan plan, std::chrono::microseconds dwell, bool continuous,
               std::optional<double> fmin);
    void stop();
    // Off: the pass that is running is the last one.
    void setContinuous(bool continuous);
    bool running() const { return m_machine.running(); }
    bool continuous() const { return m_planned && m_planned->continuous(); }
    // Counts the sweeps started: the one running now, or the last one, is this number.
    std::uint64_t generation() const { return m_generation; }
    // Completes once the sweep running when it was called has ended (at once when none runs).
    asio::awaitable<void> waitUntilEnded();

    // Called when a command of the sweep finds the unit silent or gone; the sweep ends there.
    void setFaultHandler(std::function<void(const std::string&)> handler) {
        m_onFault = std::move(handler);
    }
    // How late each step went out against its dwell's deadline, since the last start.
    const sweep::StepTiming& timing() const { return m_machine.timing(); }
    // The most recent commands of the sweep (at most kStepHistory), oldest first.
    const std::vector<Step>& recentSteps() const { return m_steps; }
    static constexpr std::size_t kStepHistory = 4096;

  private:
    void wake();
    void exchange(const sweep::SweepMachine::Command& command);
    void ended();

    asio::any_io_executor m_executor;
    LinkThread& m_link;
    int m_unit;
    sweep::SweepMachine m_machine{
        sweep::SweepOptions{.stopSendsCurrent = false, .nestedRuns = false}};
    std::unique_ptr<sweep::PlannedSweep> m_planned;
    asio::steady_timer m_due;
    asio::steady_timer m_ended;  // never expires; cancelled to wake those waiting for the end
    std::uint64_t m_generation = 0;
    // Replies still owed by the link that belong to this object's life: a reply that arrives
    // after the object is gone is dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::vector<Step> m_steps;
    std::function<void(const std::string&)> m_onFault;
};

}  // namespace scpi
