/*
 * Steps one unit through a sweep in a coroutine that alternates a bus exchange with a dwell wait.
 * Callers steer it through flags that the coroutine reads between those waits, so a stop takes
 * effect at its next check, and finish() then releases whoever awaits the end.
 */
#include "scpi/sweeprunner.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "unit/commands.h"

namespace scpi {

SweepRunner::SweepRunner(asio::any_io_executor executor, UnitBus& bus, int unit)
    : m_executor(executor), m_bus(bus), m_unit(unit), m_dwell(executor), m_ended(executor) {
    m_ended.expires_at(Clock::time_point::max());
}

bool SweepRunner::start(SweepPoints points, std::chrono::microseconds dwell, bool continuous) {
    // Still refuses after stop() until the coroutine has finished; await waitUntilEnded() before
    // starting anew.
    if (m_running) return false;
    m_running = true;
    m_stopRequested = false;
    m_continuous = continuous;
    ++m_generation;
    asio::co_spawn(m_executor, run(std::move(points), dwell), asio::detached);
    return true;
}

void SweepRunner::stop() {
    if (!m_running) return;
    m_stopRequested = true;
    // Cuts short a dwell in progress; an exchange already under way still completes.
    m_dwell.cancel();
}

asio::awaitable<void> SweepRunner::waitUntilEnded() {
    const std::uint64_t generation = m_generation;
    // The generation keeps a waiter from staying on for a newer sweep started before it resumed.
    while (m_running && m_generation == generation) {
        asio::error_code ignored;
        co_await m_ended.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

asio::awaitable<void> SweepRunner::run(SweepPoints points, std::chrono::microseconds dwell) {
    // An empty list leaves after one turn even when continuous, as repeating it would spin without
    // ever suspending.
    do {
        for (std::uint64_t k = 0; k < points.size() && !m_stopRequested; ++k) {
            const double mhz = points.at(k);
            const UnitReply reply = co_await m_bus.asyncExchange(
                m_unit, unit::frequencyCommand(mhz), true, asio::use_awaitable);
            if (!reply.answered()) {
                if (m_onFault)
                    m_onFault("unit " + std::to_string(m_unit) + " did not answer a sweep step");
                m_stopRequested = true;
                break;
            }
            record({mhz, reply.sent, reply.received});
            // A stop during the exchange found no dwell to cancel, so without this check the full
            // dwell would still be waited.
            if (m_stopRequested) break;
            m_dwell.expires_at(reply.received + dwell);
            asio::error_code cancelled;
            co_await m_dwell.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
        }
    } while (m_continuous && !m_stopRequested && points.size() > 0);
    finish();
}

void SweepRunner::record(const Step& step) {
    // Dropping the oldest half at once means the remaining steps are shifted once per 2048
    // records, not on each one.
    if (m_steps.size() >= kStepHistory)
        m_steps.erase(m_steps.begin(), m_steps.begin() + kStepHistory / 2);
    m_steps.push_back(step);
}

void SweepRunner::finish() {
    m_running = false;
    m_stopRequested = false;
    m_ended.cancel();
}

}  // namespace scpi
