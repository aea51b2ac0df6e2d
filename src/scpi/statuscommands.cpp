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
    co_return condition;
}

// The sweep's state now: the sweeping bit.
asio::awaitable<std::optional<std::uint16_t>> CommandSet::operationCondition(
    Call&, instrument::UnitService& in) {
    co_return in.sweep().running() ? instrument::StatusRegisters::kSweeping : 0;
}

// The OPERation and QUEStionable register sets, each one path with the same commands; each reads
// its condition in its own way before its event register is read.
const std::vector<CommandSet::RegisterBinding>& CommandSet::registerBindings() {
    static const std::vector<RegisterBinding> kBindings = {
        // OPERation first: operationSet().
        {"STATus:OPERation", &instrument::StatusRegisters::operation,
         &CommandSet::operationCondition},
        {"STATus:QUEStionable", &instrument::StatusRegisters::questionable,
         &CommandSet::questionableCondition},
    };
    return kBindings;
}

const CommandSet::RegisterBinding& CommandSet::operationSet() {
    return registerBindings().front();
}

CommandSet::Transitions& CommandSet::transitionsOf(const instrument::UnitService& in,
                                                   const RegisterBinding& set) {
    Transitions& found = m_transitions[{in.number(), &set}];
    // Filters set for a unit forgotten since are not the unit's now under its number.
    if (found.entry != in.identity().entry) found = Transitions{in.identity().entry};
    return found;
}

// A new condition: the bits that rose latch in the event register when the positive transition
// filter has them, the bits that fell when the negative one has them.
void CommandSet::latch(instrument::InstrumentStatus& status, const instrument::UnitService& in,
                       const RegisterBinding& set, std::uint16_t condition) {
    instrument::EventRegister& registers = (status.registers().*set.registers)();
    const Transitions& filters = transitionsOf(in, set);
    const auto rose = static_cast<std::uint16_t>(condition & ~registers.condition);
    const auto fell = static_cast<std::uint16_t>(registers.condition & ~condition);
    registers.event = static_cast<std::uint16_t>(registers.event | (rose & filters.positive) |
                                                 (fell & filters.negative));
    registers.condition = condition;
}

asio::awaitable<std::optional<std::uint16_t>> CommandSet::readCondition(
    Call& c, instrument::UnitService& in) {
    const auto condition = co_await (this->*c.registers->condition)(c, in);
    if (condition) latch(in.status(), in, *c.registers, *condition);
    co_return condition;
}

asio::awaitable<void> CommandSet::queryRegisterEvent(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    const auto condition = co_await readCondition(c, *in);
    if (condition)
        respond(c,
                std::to_string((in->status().registers().*c.registers->registers)().takeEvent()));
}

asio::awaitable<void> CommandSet::queryRegisterCondition(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    const auto condition = co_await readCondition(c, *in);
    if (condition) respond(c, std::to_string(*condition));
}

asio::awaitable<void> CommandSet::setRegisterEnable(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    if (const auto mask = index(c, c.parameter(0), 0, 32767))
        (c.state().status().registers().*c.registers->registers)().enable =
            static_cast<std::uint16_t>(*mask);
}

asio::awaitable<void> CommandSet::queryRegisterEnable(Call& c) {
    if (arity(c, 0, 0))
        respond(c,
                std::to_string((c.state().status().registers().*c.registers->registers)().enable));
    co_return;
}

// The transition filters belong to the unit's registers, as the enable registers do.
asio::awaitable<void> CommandSet::setTransitions(Call& c, std::uint16_t Transitions::*filter) {
    if (!arity(c, 1, 1)) co_return;
    instrument::UnitService* in = instrument(c);
    const auto mask = index(c, c.parameter(0), 0, 32767);
    if (in && mask) transitionsOf(*in, *c.registers).*filter = static_cast<std::uint16_t>(*mask);
}

asio::awaitable<void> CommandSet::queryTransitions(Call& c, std::uint16_t Transitions::*filter) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c))
        respond(c, std::to_string(transitionsOf(*in, *c.registers).*filter));
}

asio::awaitable<void> CommandSet::presetStatus(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    c.state().status().registers().presetEnables();
    if (instrument::UnitService* in = addressed(c)) {
        for (const RegisterBinding& set : registerBindings())
            transitionsOf(*in, set) = Transitions{in->identity().entry};
    }
}

}  // namespace scpi
