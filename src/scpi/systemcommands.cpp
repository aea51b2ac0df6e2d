#include <algorithm>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

#include "instrument/errorqueue.h"
#include "scpi/commandset.h"
#include "scpi/scpiforms.h"
#include "unit/commands.h"
#include "unit/numbers.h"
#include "unit/unitreport.h"

namespace scpi {

namespace {

// What DIAG:RAW may send: one unit command, printable characters only, as the units take them.
std::optional<std::pair<int, std::string>> rawCommandFault(const Parameter& p) {
    if (p.kind != Parameter::Kind::String)
        return std::pair{instrument::error::kDataType,
                         std::string("the unit command goes in quotes")};
    if (p.text.size() > unit::kMaxCommandLength || !isPrintable(p.text)) {
        return std::pair{instrument::error::kIllegalParameterValue,
                         "a unit command has at most " + std::to_string(unit::kMaxCommandLength) +
                             " printable characters"};
    }
    if (p.text.find_first_not_of(' ') == std::string::npos)
        return std::pair{instrument::error::kIllegalParameterValue,
                         std::string("the unit command is empty")};
    return std::nullopt;
}

std::string unitName(const instrument::UnitIdentity& identity) {
    const std::string serial = printable(unit::trimmedReply(identity.serial));
    return serial.empty() ? "UNIT" + std::to_string(identity.number) : serial;
}

}  // namespace

// ---- output and the unit's state ----

asio::awaitable<void> CommandSet::preset(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    co_await reset(c);
    co_await tell(c, *in, "SP");
}

asio::awaitable<void> CommandSet::queryReferenceSource(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    const auto reference = valueOf(c, co_await in->readReference());
    if (!reference) co_return;
    // "Ext" and "ExtXtal" both lock to an outside reference; "Int" to the unit's own.
    const bool external =
        *reference == unit::ReferenceMode::External || *reference == unit::ReferenceMode::ExtXtal;
    respond(c, external ? "EXT" : "INT");
}

asio::awaitable<void> CommandSet::queryTemperature(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c)) co_await answerNumber(c, *in, "T");
}

asio::awaitable<void> CommandSet::queryVoltage(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c))
        co_await answerNumber(c, *in, "V" + std::to_string(c.suffixes.at(0)));
}

asio::awaitable<void> CommandSet::sendRaw(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    if (const auto fault = rawCommandFault(c.parameter(0))) {
        c.state().fail(fault->first, fault->second);
        co_return;
    }
    co_await tell(c, *in, c.parameter(0).text);
}

// The unit's reply as a string, whatever it is ("ERR" included): the query is for looking.
asio::awaitable<void> CommandSet::queryRaw(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    if (const auto fault = rawCommandFault(c.parameter(0))) {
        c.state().fail(fault->first, fault->second);
        co_return;
    }
    const auto reply = co_await ask(c, *in, c.parameter(0).text);
    if (reply) respond(c, quoted(*reply));
}

// ---- units and the system ----

// The catalog lists the units present; a unit gone keeps its number for when it comes back.
asio::awaitable<void> CommandSet::queryCatalog(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    std::string text;
    for (const auto& in : m_instruments) {
        if (in->identity().present) appendItem(text, quoted(unitName(in->identity())));
    }
    respond(c, text.empty() ? "\"\"" : text);
}

asio::awaitable<void> CommandSet::queryCatalogFull(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    std::string text;
    for (const auto& in : m_instruments) {
        if (!in->identity().present) continue;
        appendItem(text, quoted(unitName(in->identity())) + "," + std::to_string(in->number()));
    }
    respond(c, text.empty() ? "\"\"" : text);
}

struct CommandSet::PendingRefresh {
    explicit PendingRefresh(const asio::any_io_executor& executor) : done(executor) {
        done.expires_at(asio::steady_timer::time_point::max());
    }
    // Whatever ends the refresh (done, a fault, the server's end) lets those who wait for it go.
    void finish() {
        finished = true;
        done.cancel();
    }
    asio::steady_timer done;
    bool finished = false;
};

// Looks for units now: new ones get the next numbers, ones plugged back in their old ones.
// Looking closes and reopens every unit's device, so it happens at most once a second: a
// refresh asked for sooner waits for its turn (the client's own connection waits, no other).
// Refreshes asked while one waits for its turn are that one: however many clients ask, one
// refresh waits, and the units are looked for once for all of them.
asio::awaitable<void> CommandSet::refreshUnits(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (const auto pending = m_pendingRefresh; pending && !pending->finished) {
        while (!pending->finished) {
            asio::error_code ignored;
            co_await pending->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        co_return;
    }
    const auto pending = std::make_shared<PendingRefresh>(co_await asio::this_coro::executor);
    // Only the refresh's own state: its frame may be destroyed after the command set.
    struct Finish {
        std::shared_ptr<PendingRefresh> pending;
        ~Finish() { pending->finish(); }
    } finish{pending};
    const auto now = std::chrono::steady_clock::now();
    const auto turn = std::max(now, m_nextRefresh);
    m_nextRefresh = turn + kRefreshInterval;
    if (turn > now) {
        m_pendingRefresh = pending;
        asio::steady_timer wait(co_await asio::this_coro::executor, turn);
        asio::error_code ignored;
        co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        // Looking begins: what it finds may be older than a refresh asked from now on.
        m_pendingRefresh.reset();
    }
    co_await m_link.asyncRediscover(asio::use_awaitable);
    m_adoptUnits();
}

asio::awaitable<void> CommandSet::selectUnit(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    const Parameter& p = c.parameter(0);
    // A serial number may come quoted, bare as a word, or bare as a number.
    const std::string wanted =
        p.kind == Parameter::Kind::Numeric ? unit::plainForm(p.value) : upperCase(p.text);
    for (const auto& in : m_instruments) {
        if (upperCase(unitName(in->identity())) == wanted &&
            (p.kind != Parameter::Kind::Numeric || p.suffix.empty())) {
            c.state().selectUnit(in->number());
            co_return;
        }
    }
    c.state().fail(instrument::error::kIllegalParameterValue, "no unit named " + printable(wanted));
}

asio::awaitable<void> CommandSet::querySelectedUnit(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c)) respond(c, quoted(unitName(in->identity())));
}

asio::awaitable<void> CommandSet::selectUnitNumber(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    if (m_instruments.empty()) {
        c.state().fail(instrument::error::kHardware, "no unit found");
        co_return;
    }
    if (const auto k = index(c, c.parameter(0), 1, static_cast<int>(m_instruments.size()), 1)) {
        c.state().selectUnit(*k);
    }
}

asio::awaitable<void> CommandSet::querySelectedUnitNumber(Call& c) {
    if (arity(c, 0, 0)) respond(c, std::to_string(c.state().selectedUnit()));
    co_return;
}

asio::awaitable<void> CommandSet::queryNextError(Call& c) {
    if (arity(c, 0, 0)) respond(c, c.state().status().errors().pop());
    co_return;
}

asio::awaitable<void> CommandSet::queryAllErrors(Call& c) {
    if (arity(c, 0, 0)) respond(c, c.state().status().errors().popAll());
    co_return;
}

asio::awaitable<void> CommandSet::queryErrorCount(Call& c) {
    if (arity(c, 0, 0)) respond(c, std::to_string(c.state().status().errors().count()));
    co_return;
}

asio::awaitable<void> CommandSet::queryVersion(Call& c) {
    if (arity(c, 0, 0)) respond(c, "1999.0");
    co_return;
}

}  // namespace scpi
