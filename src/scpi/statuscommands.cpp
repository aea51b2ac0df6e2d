#include "instrument/errorqueue.h"
#include "scpi/commandset.h"
#include "scpi/scpiforms.h"
#include "unit/unitreport.h"

namespace scpi {

// ---- the STATus subsystem ----

// The PLL lock state read from the unit now; nothing when the unit cannot say.
asio::awaitable<std::optional<std::uint16_t>> CommandSet::questionableCondition(
    Call& c, instrument::UnitService& in) {
    const auto reply = co_await ask(c, in, "?");
    if (!reply) co_return std::nullopt;
    const auto status = unit::statusByteFromText(*reply);
    if (!status) {
        c.state().fail(instrument::error::kDataCorrupt, "status " + printable(*reply));
        co_return std::nullopt;
    }
    std::uint16_t condition = 0;
    if (!status->yigLocked) condition |= instrument::StatusRegisters::kYigUnlocked;
    if (!status->pll100Locked) condition |= instrument::StatusRegisters::kReferenceUnlocked;
    in.status().registers().questionable().update(condition);
    co_return condition;
}

asio::awaitable<void> CommandSet::queryOperationEvent(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    instrument::EventRegister& operation = in->status().registers().operation();
    operation.update(in->sweep().running() ? instrument::StatusRegisters::kSweeping : 0);
    respond(c, std::to_string(operation.takeEvent()));
}

asio::awaitable<void> CommandSet::queryOperationCondition(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    instrument::EventRegister& operation = in->status().registers().operation();
    operation.update(in->sweep().running() ? instrument::StatusRegisters::kSweeping : 0);
    respond(c, std::to_string(operation.condition));
}

asio::awaitable<void> CommandSet::setOperationEnable(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    if (const auto mask = index(c, c.parameter(0), 0, 32767))
        c.state().status().registers().operation().enable = static_cast<std::uint16_t>(*mask);
}

asio::awaitable<void> CommandSet::queryOperationEnable(Call& c) {
    if (arity(c, 0, 0))
        respond(c, std::to_string(c.state().status().registers().operation().enable));
    co_return;
}

asio::awaitable<void> CommandSet::queryQuestionableEvent(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    const auto condition = co_await questionableCondition(c, *in);
    if (condition) respond(c, std::to_string(in->status().registers().questionable().takeEvent()));
}

asio::awaitable<void> CommandSet::queryQuestionableCondition(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    const auto condition = co_await questionableCondition(c, *in);
    if (condition) respond(c, std::to_string(*condition));
}

asio::awaitable<void> CommandSet::setQuestionableEnable(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    if (const auto mask = index(c, c.parameter(0), 0, 32767))
        c.state().status().registers().questionable().enable = static_cast<std::uint16_t>(*mask);
}

asio::awaitable<void> CommandSet::queryQuestionableEnable(Call& c) {
    if (arity(c, 0, 0))
        respond(c, std::to_string(c.state().status().registers().questionable().enable));
    co_return;
}

asio::awaitable<void> CommandSet::presetStatus(Call& c) {
    if (arity(c, 0, 0)) c.state().status().registers().presetEnables();
    co_return;
}

}  // namespace scpi
