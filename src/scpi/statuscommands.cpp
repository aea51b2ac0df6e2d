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

// The sweep's state now: the sweeping bit.
asio::awaitable<std::optional<std::uint16_t>> CommandSet::operationCondition(
    Call&, instrument::UnitService& in) {
    const std::uint16_t condition =
        in.sweep().running() ? instrument::StatusRegisters::kSweeping : 0;
    in.status().registers().operation().update(condition);
    co_return condition;
}

// The OPERation and QUEStionable register sets, each one path with the same four commands; each
// reads its condition in its own way before its event register is read.
const std::vector<CommandSet::RegisterBinding>& CommandSet::registerBindings() {
    static const std::vector<RegisterBinding> kBindings = {
        {"STATus:OPERation", &instrument::StatusRegisters::operation,
         &CommandSet::operationCondition},
        {"STATus:QUEStionable", &instrument::StatusRegisters::questionable,
         &CommandSet::questionableCondition},
    };
    return kBindings;
}

asio::awaitable<void> CommandSet::queryRegisterEvent(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    const auto condition = co_await (this->*c.registers->condition)(c, *in);
    if (condition)
        respond(c, std::to_string((in->status().registers().*c.registers->set)().takeEvent()));
}

asio::awaitable<void> CommandSet::queryRegisterCondition(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    const auto condition = co_await (this->*c.registers->condition)(c, *in);
    if (condition) respond(c, std::to_string(*condition));
}

asio::awaitable<void> CommandSet::setRegisterEnable(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    if (const auto mask = index(c, c.parameter(0), 0, 32767))
        (c.state().status().registers().*c.registers->set)().enable =
            static_cast<std::uint16_t>(*mask);
}

asio::awaitable<void> CommandSet::queryRegisterEnable(Call& c) {
    if (arity(c, 0, 0))
        respond(c, std::to_string((c.state().status().registers().*c.registers->set)().enable));
    co_return;
}

asio::awaitable<void> CommandSet::presetStatus(Call& c) {
    if (arity(c, 0, 0)) c.state().status().registers().presetEnables();
    co_return;
}

}  // namespace scpi
