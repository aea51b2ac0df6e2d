#include "scpi/unitsweep.h"

#include <asio/bind_executor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace scpi {

UnitSweep::UnitSweep(asio::any_io_executor executor, LinkThread& link, int unit)
    : m_executor(executor), m_link(link), m_unit(unit), m_due(executor), m_ended(executor) {
    m_ended.expires_at(Clock::time_point::max());
    m_machine.setUnansweredHandler([this](const std::string& command, bool) {
        if (m_onFault) {
            m_onFault("unit " + std::to_string(m_unit) + " did not answer the sweep command " +
                      command);
        }
    });
}

bool UnitSweep::start(sweep::SweepPlan plan, std::chrono::microseconds dwell, bool continuous,
                      std::optional<double> fmin) {
    if (m_machine.running()) return false;
    auto planned = std::make_unique<sweep::PlannedSweep>(
        std::move(plan), dwell, continuous ? std::nullopt : std::optional<int>(1), fmin);
    planned->setEndObserver([this](sweep::RunEnd, const std::string&) { ended(); });
    if (!m_machine.run(*planned)) return false;
    // The plan of the sweep that ended stays until the next start: the machine may still be
    // finishing a command of it.
    m_planned = std::move(planned);
    m_steps.clear();
    ++m_generation;
    wake();
    return true;
}

void UnitSweep::stop() {
    m_machine.stop();
    wake();
}

void UnitSweep::setContinuous(bool continuous) {
    if (m_planned && running()) m_planned->setContinuous(continuous);
}

asio::awaitable<void> UnitSweep::waitUntilEnded() {
    const std::uint64_t generation = m_generation;
    while (running() && m_generation == generation) {
        asio::error_code ignored;
        co_await m_ended.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

void UnitSweep::ended() {
    m_ended.cancel();
}

void UnitSweep::wake() {
    const auto now = Clock::now();
    if (const auto command = m_machine.advance(now)) {
        m_due.cancel();
        exchange(*command);
        return;
    }
    const auto when = m_machine.wakeAt(now);
    if (!when) {
        m_due.cancel();
        return;
    }
    m_due.expires_at(*when);
    m_due.async_wait([this, alive = std::weak_ptr<bool>(m_alive)](const asio::error_code& error) {
        if (!error && alive.lock()) wake();
    });
}

void UnitSweep::exchange(const sweep::SweepMachine::Command& command) {
    m_link.asyncExchange(
        m_unit, command.text, true,
        asio::bind_executor(m_executor, [this, mhz = command.mhz,
                                         alive = std::weak_ptr<bool>(m_alive)](UnitReply reply) {
            if (!alive.lock()) return;
            sweep::ExchangeOutcome outcome;
            outcome.sent = reply.sent;
            outcome.received = reply.received;
            switch (reply.result) {
                case usb::ExchangeResult::Performed:
                    outcome.result = sweep::ExchangeOutcome::Result::Answered;
                    break;
                case usb::ExchangeResult::Skipped:
                    // The link skips a unit that is gone: for the server that is no answer.
                case usb::ExchangeResult::NoAnswer:
                case usb::ExchangeResult::Failed:
                    outcome.result = sweep::ExchangeOutcome::Result::Unanswered;
                    break;
            }
            if (reply.answered()) {
                m_steps.push_back({mhz, reply.sent, reply.received});
                if (m_steps.size() > kStepHistory) {
                    m_steps.erase(m_steps.begin(), m_steps.begin() + kStepHistory / 2);
                }
            }
            m_machine.replied(outcome);
            wake();
        }));
}

}  // namespace scpi
