#include "scpi/unitsweep.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "unit/commands.h"

namespace scpi {

UnitSweep::UnitSweep(asio::any_io_executor executor, UnitBus& bus, int unit)
    : m_executor(executor), m_bus(bus), m_unit(unit), m_dwell(executor), m_ended(executor) {
    m_ended.expires_at(Clock::time_point::max());
}

bool UnitSweep::start(sweep::SweepPlan plan, std::chrono::microseconds dwell, bool continuous,
                      std::optional<double> fmin) {
    if (m_running) return false;
    m_running = true;
    m_stopRequested = false;
    m_continuous = continuous;
    m_timing = {};
    m_steps.clear();
    ++m_generation;
    asio::co_spawn(m_executor, run(std::move(plan), dwell, fmin), asio::detached);
    return true;
}

void UnitSweep::stop() {
    if (!m_running) return;
    m_stopRequested = true;
    m_dwell.cancel();
}

asio::awaitable<void> UnitSweep::waitUntilEnded() {
    const std::uint64_t generation = m_generation;
    while (m_running && m_generation == generation) {
        asio::error_code ignored;
        co_await m_ended.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

asio::awaitable<bool> UnitSweep::send(double mhz) {
    const UnitReply reply = co_await m_bus.asyncExchange(m_unit, unit::frequencyCommand(mhz), true,
                                                         asio::use_awaitable);
    if (!reply.answered()) {
        if (m_onFault) {
            m_onFault("unit " + std::to_string(m_unit) + " did not answer a sweep step");
        }
        co_return false;
    }
    m_steps.push_back({mhz, reply.sent, reply.received});
    if (m_steps.size() > kStepHistory) {
        m_steps.erase(m_steps.begin(), m_steps.begin() + kStepHistory / 2);
    }
    co_return true;
}

asio::awaitable<void> UnitSweep::run(sweep::SweepPlan plan, std::chrono::microseconds dwell,
                                     std::optional<double> fmin) {
    std::optional<Clock::time_point> deadline;
    bool unitGone = false;
    do {
        plan.restart();
        for (auto mhz = plan.next(); mhz && !m_stopRequested; mhz = plan.next()) {
            const bool sent = co_await send(*mhz);
            if (!sent) {
                unitGone = true;
                break;
            }
            if (deadline) m_timing.record(m_steps.back().sent - *deadline);
            deadline = m_steps.back().received + dwell;
            m_dwell.expires_at(*deadline);
            asio::error_code cancelled;
            co_await m_dwell.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
        }
        // A pass without a step (an empty list) would otherwise repeat without ever waiting.
        if (!plan.stepsPerPass().value_or(1)) break;
    } while (m_continuous && !m_stopRequested && !unitGone);
    if (!m_stopRequested && !unitGone) {
        if (const auto end = plan.endFrequency(fmin)) co_await send(*end);
    }
    finish();
}

void UnitSweep::finish() {
    m_running = false;
    m_stopRequested = false;
    m_ended.cancel();
}

}  // namespace scpi
