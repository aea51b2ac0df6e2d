#include "instrument/unitservice.h"

#include <asio/use_awaitable.hpp>

#include "unit/commands.h"
#include "unit/numbers.h"
#include "unit/synthesizer.h"

namespace instrument {

UnitService::UnitService(asio::any_io_executor executor, LinkThread& link, UnitIdentity identity,
                         ChangeStream* changes)
    : m_link(link),
      m_identity(std::move(identity)),
      m_changes(changes),
      m_sweep(executor, link, m_identity.number, changes) {}

// A client's exchange begins at once on the network thread unless the unit's sweep holds the
// unit (its steps keep their turn on the unit's thread and a query waits between them) or the
// unit stopped answering. A reply slower than the link's first wait is waited for on the unit's
// thread: a unit just fallen silent must not hold every client and every sweep timer for a
// whole reply limit.
asio::awaitable<UnitReply> UnitService::exchange(std::string command) {
    std::optional<UnitReply> reply;
    if (!m_sweep.running() && m_answering) {
        if (auto begun = m_link.tryExchangeHere(m_identity.number, command)) {
            reply = std::move(begun->reply);
            if (begun->unfinished) {
                const auto sent = reply->sent;
                const auto sentWall = reply->sentWall;
                reply = co_await m_link.asyncFinish(m_identity.number, asio::use_awaitable);
                reply->sent = sent;
                reply->sentWall = sentWall;
            }
        }
    }
    if (!reply) {
        reply = co_await m_link.asyncExchange(m_identity.number, std::move(command), false,
                                              asio::use_awaitable);
    }
    m_answering = reply->answered();
    co_return std::move(*reply);
}

void UnitService::rediscovered(const UnitIdentity& identity) {
    if (identity.entry != m_identity.entry) {
        // Another unit under this number (the one before was forgotten): nothing of the one
        // before is its own, and the sweep of a gone unit has nothing left to send to.
        m_limits.reset();
        m_settings = SweepSettings{};
        m_answering = true;
        m_sweep.stop();
    } else if (identity.path != m_identity.path || identity.serial != m_identity.serial ||
               identity.fmin != m_identity.fmin || identity.fmax != m_identity.fmax) {
        // Limits read from another device (one without a serial, found at a new path, or one
        // swapped in under the same serial) are not its.
        m_limits.reset();
    }
    m_identity = identity;
}

void UnitService::forgotten() {
    UnitIdentity vacant;
    vacant.number = m_identity.number;
    vacant.present = false;
    rediscovered(vacant);
}

// The figures discovery read serve when they are numbers; otherwise the unit is asked.
std::optional<UnitLimits> UnitService::discoveredLimits() const {
    const auto fmin = unit::strictNumber(m_identity.fmin);
    const auto fmax = unit::strictNumber(m_identity.fmax);
    if (!fmin || !fmax || *fmin > *fmax) return std::nullopt;
    return UnitLimits{*fmin, *fmax};
}

asio::awaitable<std::optional<UnitLimits>> UnitService::limits() {
    if (!m_limits) m_limits = discoveredLimits();
    if (m_limits) co_return m_limits;
    const UnitReply low = co_await exchange(unit::readCommand(unit::Location::Fmin));
    const UnitReply high = co_await exchange(unit::readCommand(unit::Location::Fmax));
    if (!low.answered() || !high.answered()) co_return std::nullopt;
    const auto fmin = unit::strictNumber(low.text);
    const auto fmax = unit::strictNumber(high.text);
    if (!fmin || !fmax || *fmin > *fmax) co_return std::nullopt;
    m_limits = UnitLimits{*fmin, *fmax};
    co_return m_limits;
}

asio::awaitable<void> UnitService::reset() {
    m_sweep.stop();
    co_await m_sweep.waitUntilEnded();
    m_settings = SweepSettings{};
}

}  // namespace instrument
