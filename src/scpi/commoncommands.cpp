#include <utility>

#include "instrument/errorqueue.h"
#include "scpi/commandset.h"
#include "scpi/scpiforms.h"
#include "unit/commands.h"
#include "unit/numbers.h"

namespace scpi {

namespace {

constexpr int kMemories = 100;  // *SAV / *RCL: the unit's memories 0 to 99

// Reading the registers settles first, so what a client reads never depends on which waiting
// task ran first, and no task waits for a sweep on behalf of a *OPC.
void settleOperationComplete(ConnectionState& state, instrument::UnitService& in) {
    const std::uint64_t* sweep = state.pendingSweep(in.number());
    if (sweep && (!in.sweep().running() || in.sweep().generation() != *sweep))
        state.completeOperation(in.number());
}

}  // namespace

// ---- IEEE 488.2 common commands ----

asio::awaitable<void> CommandSet::identify(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    // The identity is the one discovery read, renewed whenever the unit is found again: a unit
    // gone or silent is asked first, and one that is back answers with what was found of it.
    if (const auto fault = co_await in->askIfAway()) {
        fail(c, *fault);
        co_return;
    }
    m_adoptUnits();
    const instrument::Identification shown = co_await in->identification();
    if (shown.fault) {
        fail(c, *shown.fault);
        co_return;
    }
    respond(c, shown.manufacturer + "," + shown.model + "," + shown.serial + "," + shown.firmware);
}

// 488.2: the installed options, or 0 when there are none. The level control is the one option.
asio::awaitable<void> CommandSet::queryOptions(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    // Read once for the unit found under the number; a unit gone or silent is asked first, so
    // what it had is not given as if it were there.
    if (const auto fault = co_await in->askIfAway()) {
        fail(c, *fault);
        co_return;
    }
    m_adoptUnits();
    const auto facts = valueOf(c, co_await in->readFacts());
    if (facts) respond(c, facts->levelOption ? "LEVEL" : "0");
}

// The addressed unit only, to its known state: the sweep ended, the sweep settings at their
// defaults (the sweep offset 0), the RF output off and the frequency at Fmin. Error queue and
// registers stay.
asio::awaitable<void> CommandSet::reset(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    c.state().cancelOperationComplete(in->number());
    m_sweepOffsets.erase(in->number());
    co_await in->reset();
    const bool off = co_await tell(c, *in, unit::outputCommand(false));
    if (!off) co_return;
    const auto range = co_await limits(c, *in);
    if (range) co_await tell(c, *in, unit::frequencyCommand(range->fminMhz));
}

// The unit's queue and registers, which its clients share, and this client's own *OPC.
asio::awaitable<void> CommandSet::clearStatus(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    c.state().status().errors().clear();
    c.state().status().registers().clearEvents();
    if (instrument::UnitService* in = addressed(c)) c.state().cancelOperationComplete(in->number());
    co_return;
}

asio::awaitable<void> CommandSet::setEventEnable(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    if (const auto mask = index(c, c.parameter(0), 0, 255)) {
        c.state().status().registers().setEventEnable(static_cast<std::uint8_t>(*mask));
    }
    co_return;
}

asio::awaitable<void> CommandSet::queryEventEnable(Call& c) {
    if (arity(c, 0, 0)) respond(c, std::to_string(c.state().status().registers().eventEnable()));
    co_return;
}

asio::awaitable<void> CommandSet::queryEventStatus(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    std::uint8_t events = c.state().status().registers().takeEventStatus();
    if (instrument::UnitService* in = addressed(c)) {
        settleOperationComplete(c.state(), *in);
        if (c.state().takeOperationComplete(in->number()))
            events |= instrument::StatusRegisters::kOperationComplete;
    }
    respond(c, std::to_string(events));
}

asio::awaitable<void> CommandSet::setServiceRequestEnable(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    if (const auto mask = index(c, c.parameter(0), 0, 255)) {
        c.state().status().registers().setServiceRequestEnable(static_cast<std::uint8_t>(*mask));
    }
    co_return;
}

asio::awaitable<void> CommandSet::queryServiceRequestEnable(Call& c) {
    if (arity(c, 0, 0))
        respond(c, std::to_string(c.state().status().registers().serviceRequestEnable()));
    co_return;
}

asio::awaitable<void> CommandSet::queryStatusByte(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::InstrumentStatus& status = c.state().status();
    std::uint8_t ownEvents = 0;
    if (instrument::UnitService* in = addressed(c)) {
        settleOperationComplete(c.state(), *in);
        if (c.state().operationComplete(in->number()))
            ownEvents = instrument::StatusRegisters::kOperationComplete;
        const bool sweeping = in->sweep().running();
        latch(status, *in, operationSet(), sweeping ? instrument::StatusRegisters::kSweeping : 0);
    }
    respond(c, std::to_string(status.registers().statusByte(!status.errors().empty(), ownEvents)));
}

// A single sweep is the one operation that can be pending; a continuous one never completes.
// The wait is the client's: at most one per unit, however many *OPC it sends during a sweep.
asio::awaitable<void> CommandSet::operationComplete(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = addressed(c)) {
        settleOperationComplete(c.state(), *in);
        if (in->sweep().running() && !in->sweep().continuous())
            c.state().awaitSweepEnd(in->number(), in->sweep().generation());
        else
            c.state().completeOperation(in->number());
    } else {
        c.state().status().registers().setEvent(instrument::StatusRegisters::kOperationComplete);
    }
}

asio::awaitable<void> CommandSet::queryOperationComplete(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (in && !in->sweep().continuous()) co_await in->sweep().waitUntilEnded();
    if (in) settleOperationComplete(c.state(), *in);
    respond(c, "1");
}

asio::awaitable<void> CommandSet::waitToContinue(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (in && !in->sweep().continuous()) co_await in->sweep().waitUntilEnded();
}

asio::awaitable<void> CommandSet::selfTest(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    std::optional<std::string> reply;
    if (in) reply = co_await ask(c, *in, "ST");
    // 488.2: 0 when the test passed, anything else when it did not or could not run.
    respond(c, reply && upperCase(reply->substr(0, 4)) == "PASS" ? "0" : "1");
}

asio::awaitable<void> CommandSet::saveSetting(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    instrument::UnitService* in = instrument(c);
    const auto memory = index(c, c.parameter(0), 0, kMemories - 1);
    if (in && memory) co_await tell(c, *in, unit::memoryStoreCommand(*memory));
}

// A recalled setting sets the frequency, which a running sweep would overwrite.
asio::awaitable<void> CommandSet::recallSetting(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    instrument::UnitService* in = idleInstrument(c);
    if (!in) co_return;
    const auto memory = index(c, c.parameter(0), 0, kMemories - 1);
    if (memory) co_await tell(c, *in, unit::memoryRecallCommand(*memory));
}

}  // namespace scpi
