#include "scpi/commandset.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cctype>
#include <cmath>

#include "scpi/errorqueue.h"
#include "sweep/freqlist.h"
#include "unit/commands.h"
#include "unit/numbers.h"
#include "unit/unitreport.h"

namespace scpi {

namespace {

constexpr double kMinStepMhz = 1e-6;  // 1 Hz
constexpr double kMinDwellSeconds = 0.001;
constexpr double kMaxDwellSeconds = 3600.0;
constexpr int kMemories = 100;              // *SAV / *RCL: the unit's memories 0 to 99
constexpr std::size_t kMaxRawCommand = 64;  // what one output report carries
constexpr int kLocationFrequency = 16;
constexpr int kLocationReference = 17;
constexpr int kLocationLevelOption = 43;
constexpr int kLocationPmin = 6;
constexpr int kLocationPmax = 7;
constexpr int kLocationLevel = 48;
constexpr int kLocationPowerState = 60;
// STATus:QUEStionable bits: 5 is SCPI's frequency bit; 9 lies in the range left to instruments.
constexpr int kQuestionableYigUnlocked = 1 << 5;
constexpr int kQuestionableReferenceUnlocked = 1 << 9;

// A unit's reply is outside input: only printable ASCII reaches a client's response line.
std::string printable(std::string_view text) {
    std::string result;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        result.push_back(byte >= 0x20 && byte < 0x7F ? c : '?');
    }
    return result;
}

std::string quoted(std::string_view text) {
    std::string result = "\"";
    for (char c : printable(text)) {
        if (c == '"') result.push_back('"');
        result.push_back(c);
    }
    return result + "\"";
}

// A field of *IDN?: no comma or semicolon may split the answer.
std::string idnField(std::string_view text) {
    std::string field = printable(text);
    for (char& c : field) {
        if (c == ',' || c == ';') c = ' ';
    }
    return field;
}

// Adds an item to a comma-separated answer.
void appendItem(std::string& list, const std::string& item) {
    if (!list.empty()) list.push_back(',');
    list += item;
}

std::string upperCase(std::string_view text) {
    std::string result;
    for (char c : text)
        result.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return result;
}

bool isMin(const Parameter& p) {
    return p.kind == Parameter::Kind::Character && (p.text == "MIN" || p.text == "MINIMUM");
}
bool isMax(const Parameter& p) {
    return p.kind == Parameter::Kind::Character && (p.text == "MAX" || p.text == "MAXIMUM");
}

std::optional<double> suffixScale(std::string_view suffix, bool frequency) {
    if (frequency) {
        if (suffix == "HZ") return 1e-6;
        if (suffix == "KHZ") return 1e-3;
        if (suffix == "MHZ") return 1.0;
        if (suffix == "GHZ") return 1e3;
        return std::nullopt;
    }
    if (suffix == "S") return 1.0;
    if (suffix == "MS") return 1e-3;
    if (suffix == "US") return 1e-6;
    if (suffix == "NS") return 1e-9;
    return std::nullopt;
}

std::string seconds(std::chrono::microseconds dwell) {
    return unit::plainForm(static_cast<double>(dwell.count()) / 1e6);
}

}  // namespace

const std::vector<CommandSet::Command>& CommandSet::commands() {
    static const std::vector<Command> kCommands = {
        {"*IDN?", &CommandSet::identify},
        {"*RST", &CommandSet::resetAll},
        {"*CLS", &CommandSet::clearStatus},
        {"*ESE", &CommandSet::setEventEnable},
        {"*ESE?", &CommandSet::queryEventEnable},
        {"*ESR?", &CommandSet::queryEventStatus},
        {"*SRE", &CommandSet::setServiceRequestEnable},
        {"*SRE?", &CommandSet::queryServiceRequestEnable},
        {"*STB?", &CommandSet::queryStatusByte},
        {"*OPC", &CommandSet::operationComplete},
        {"*OPC?", &CommandSet::queryOperationComplete},
        {"*WAI", &CommandSet::waitToContinue},
        {"*TST?", &CommandSet::selfTest},
        {"*SAV", &CommandSet::saveSetting},
        {"*RCL", &CommandSet::recallSetting},
        {"[SOURce#]:FREQuency[:CW]", &CommandSet::setFrequency},
        {"[SOURce#]:FREQuency[:CW]?", &CommandSet::queryFrequency},
        {"[SOURce#]:FREQuency:STARt", &CommandSet::setStart},
        {"[SOURce#]:FREQuency:STARt?", &CommandSet::queryStart},
        {"[SOURce#]:FREQuency:STOP", &CommandSet::setStop},
        {"[SOURce#]:FREQuency:STOP?", &CommandSet::queryStop},
        {"[SOURce#]:FREQuency:STEP", &CommandSet::setStep},
        {"[SOURce#]:FREQuency:STEP?", &CommandSet::queryStep},
        {"[SOURce#]:SWEep:DWELl", &CommandSet::setDwell},
        {"[SOURce#]:SWEep:DWELl?", &CommandSet::queryDwell},
        {"[SOURce#]:FREQuency:MODE", &CommandSet::setMode},
        {"[SOURce#]:FREQuency:MODE?", &CommandSet::queryMode},
        {"[SOURce#]:LIST:FREQuency", &CommandSet::setList},
        {"[SOURce#]:LIST:FREQuency?", &CommandSet::queryList},
        {"[SOURce#]:LIST:FREQuency:POINts?", &CommandSet::queryListPoints},
        {"INITiate[:IMMediate]", &CommandSet::initiate},
        {"INITiate:CONTinuous", &CommandSet::setContinuous},
        {"INITiate:CONTinuous?", &CommandSet::queryContinuous},
        {"ABORt", &CommandSet::abort},
        {"[SOURce#]:POWer[:LEVel][:IMMediate][:AMPLitude]", &CommandSet::setLevel},
        {"[SOURce#]:POWer[:LEVel][:IMMediate][:AMPLitude]?", &CommandSet::queryLevel},
        {"OUTPut#[:STATe]", &CommandSet::setOutput},
        {"OUTPut#[:STATe]?", &CommandSet::queryOutput},
        {"SYSTem:PRESet", &CommandSet::preset},
        {"[SOURce#]:ROSCillator:SOURce?", &CommandSet::queryReferenceSource},
        {"STATus:QUEStionable:CONDition?", &CommandSet::queryQuestionableCondition},
        {"DIAGnostic:TEMPerature?", &CommandSet::queryTemperature},
        {"DIAGnostic:VOLTage#?", &CommandSet::queryVoltage, 9},
        {"DIAGnostic:RAW", &CommandSet::sendRaw},
        {"DIAGnostic:RAW?", &CommandSet::queryRaw},
        {"INSTrument:CATalog?", &CommandSet::queryCatalog},
        {"INSTrument:CATalog:FULL?", &CommandSet::queryCatalogFull},
        {"INSTrument:REFResh", &CommandSet::refreshUnits},
        {"INSTrument[:SELect]", &CommandSet::selectUnit},
        {"INSTrument[:SELect]?", &CommandSet::querySelectedUnit},
        {"INSTrument:NSELect", &CommandSet::selectUnitNumber},
        {"INSTrument:NSELect?", &CommandSet::querySelectedUnitNumber},
        {"SYSTem:ERRor[:NEXT]?", &CommandSet::queryNextError},
        {"SYSTem:ERRor:COUNt?", &CommandSet::queryErrorCount},
        {"SYSTem:VERSion?", &CommandSet::queryVersion},
    };
    return kCommands;
}

CommandSet::CommandSet(std::vector<std::unique_ptr<Instrument>>& instruments, UnitBus& bus,
                       std::function<void()> adoptUnits)
    : m_instruments(instruments), m_bus(bus), m_adoptUnits(std::move(adoptUnits)) {
    const auto& list = commands();
    for (std::size_t i = 0; i < list.size(); ++i) m_tree.add(list[i].pattern, static_cast<int>(i));
}

asio::awaitable<void> CommandSet::execute(std::shared_ptr<ConnectionState> connection,
                                          const ProgramUnit& unit,
                                          std::vector<std::string>& responses) {
    m_adoptUnits();
    const auto match = m_tree.match(unit);
    if (!match) {
        connection->fail(error::kUndefinedHeader, unit.header);
        if (unit.query) responses.push_back(kNotANumber);
        co_return;
    }
    const Command& command = commands()[static_cast<std::size_t>(match->id)];
    bool suffixesFit = !match->suffixOnPlainNode;
    for (int suffix : match->suffixes)
        suffixesFit = suffixesFit && suffix >= 1 && suffix <= command.maxSuffix;
    if (!suffixesFit) {
        connection->fail(error::kHeaderSuffixOutOfRange, unit.header);
        if (unit.query) responses.push_back(kNotANumber);
        co_return;
    }
    Call call{connection, unit, match->suffixes, responses};
    const std::size_t answered = responses.size();
    co_await (this->*command.handler)(call);
    // A query always answers, so a client never waits out its time limit for one that failed:
    // the error is in the queue and the answer is SCPI's "not a number".
    if (unit.query && responses.size() == answered) respond(call, kNotANumber);
}

// ---- helpers ----

void CommandSet::respond(Call& c, std::string text) {
    c.responses.push_back(std::move(text));
}

bool CommandSet::arity(Call& c, std::size_t min, std::size_t max) {
    const std::size_t n = c.unit.parameters.size();
    if (n < min) {
        c.state().fail(error::kMissingParameter, c.unit.header);
        return false;
    }
    if (n > max) {
        c.state().fail(error::kParameterNotAllowed, c.unit.header);
        return false;
    }
    return true;
}

Instrument* CommandSet::instrument(Call& c) {
    const int k = c.state().selectedUnit();
    if (k < 1 || k > static_cast<int>(m_instruments.size())) {
        c.state().fail(error::kHardware, "no unit found");
        return nullptr;
    }
    return m_instruments[static_cast<std::size_t>(k - 1)].get();
}

std::optional<double> CommandSet::number(Call& c, const Parameter& p, Quantity q, Range range) {
    if (p.kind == Parameter::Kind::String) {
        c.state().fail(error::kDataType, "a number was expected");
        return std::nullopt;
    }
    if (isMin(p)) return range.min;
    if (isMax(p)) return range.max;
    if (p.kind == Parameter::Kind::Character) {
        c.state().fail(error::kIllegalParameterValue, p.text);
        return std::nullopt;
    }
    double value = p.value;
    if (!p.suffix.empty()) {
        if (q == Quantity::Plain) {
            c.state().fail(error::kSuffixNotAllowed, p.suffix);
            return std::nullopt;
        }
        const auto scale = q == Quantity::Level
                               ? (p.suffix == "DBM" ? std::optional(1.0) : std::nullopt)
                               : suffixScale(p.suffix, q == Quantity::Frequency);
        if (!scale) {
            c.state().fail(error::kInvalidSuffix, p.suffix);
            return std::nullopt;
        }
        value *= *scale;
    }
    // A value written in another unit may miss a limit by a rounding error only.
    const double slack = 1e-12 * std::max(std::abs(range.min), std::abs(range.max));
    if (!(value >= range.min - slack && value <= range.max + slack)) {
        c.state().fail(error::kDataOutOfRange, unit::plainForm(value) + " is outside " +
                                                   unit::plainForm(range.min) + " to " +
                                                   unit::plainForm(range.max));
        return std::nullopt;
    }
    return std::clamp(value, range.min, range.max);
}

std::optional<bool> CommandSet::boolean(Call& c, const Parameter& p) {
    if (p.kind == Parameter::Kind::Character) {
        if (p.text == "ON") return true;
        if (p.text == "OFF") return false;
        c.state().fail(error::kIllegalParameterValue, p.text);
        return std::nullopt;
    }
    if (p.kind == Parameter::Kind::String) {
        c.state().fail(error::kDataType, "ON, OFF, 1 or 0 was expected");
        return std::nullopt;
    }
    if (!p.suffix.empty()) {
        c.state().fail(error::kSuffixNotAllowed, p.suffix);
        return std::nullopt;
    }
    return std::round(p.value) != 0.0;
}

std::optional<int> CommandSet::index(Call& c, const Parameter& p, int min, int max) {
    const auto value =
        number(c, p, Quantity::Plain, {static_cast<double>(min), static_cast<double>(max)});
    if (!value) return std::nullopt;
    return static_cast<int>(std::lround(*value));
}

asio::awaitable<std::optional<std::string>> CommandSet::ask(Call& c, Instrument& in,
                                                            std::string command) {
    const UnitReply reply = co_await in.exchange(std::move(command));
    if (reply.answered()) co_return reply.text;
    const bool gone = reply.result != usb::ExchangeResult::NoAnswer;
    c.state().fail(error::kHardware,
                   "unit " + std::to_string(in.number()) + (gone ? " is gone" : " did not answer"));
    co_return std::nullopt;
}

asio::awaitable<bool> CommandSet::tell(Call& c, Instrument& in, std::string command) {
    co_return (co_await ask(c, in, std::move(command))).has_value();
}

asio::awaitable<std::optional<UnitLimits>> CommandSet::limits(Call& c, Instrument& in) {
    auto found = co_await in.limits();
    if (!found) {
        c.state().fail(error::kHardware,
                       "unit " + std::to_string(in.number()) + " did not give its frequency range");
    }
    co_return found;
}

asio::awaitable<std::optional<double>> CommandSet::frequencyInRange(Call& c, Instrument& in,
                                                                    const Parameter& p) {
    const auto range = co_await limits(c, in);
    if (!range) co_return std::nullopt;
    co_return number(c, p, Quantity::Frequency, {range->fminMhz, range->fmaxMhz});
}

asio::awaitable<bool> CommandSet::hasLevelOption(Call& c, Instrument& in) {
    const auto option = co_await ask(c, in, unit::readLocationCommand(kLocationLevelOption));
    if (!option) co_return false;
    if (unit::firstChars(*option, unit::kYes.size()) == unit::kYes) co_return true;
    c.state().fail(error::kHardwareMissing,
                   "unit " + std::to_string(in.number()) + " has no level control option");
    co_return false;
}

asio::awaitable<void> CommandSet::answerNumber(Call& c, Instrument& in, std::string command) {
    const auto reply = co_await ask(c, in, std::move(command));
    if (!reply) {
        respond(c, kNotANumber);
        co_return;
    }
    const auto value = unit::strictNumber(*reply);
    if (!value) {
        c.state().fail(error::kDataCorrupt, "the unit answered " + printable(*reply));
        respond(c, kNotANumber);
        co_return;
    }
    respond(c, unit::plainForm(*value));
}

// ---- IEEE 488.2 common commands ----

asio::awaitable<void> CommandSet::identify(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    const auto model = co_await ask(c, *in, unit::readLocationCommand(0));
    if (!model) co_return;
    const auto serial = co_await ask(c, *in, unit::readLocationCommand(1));
    const auto firmware = co_await ask(c, *in, unit::readLocationCommand(12));
    if (!serial || !firmware) co_return;
    // The maker field is the model's family word: "QUOR" of "QUOR-2-20".
    const std::string family = model->substr(0, model->find('-'));
    respond(c, idnField(family) + "," + idnField(*model) + "," + idnField(*serial) + "," +
                   idnField(*firmware));
}

asio::awaitable<void> CommandSet::resetAll(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    for (auto& in : m_instruments) co_await in->reset();
}

asio::awaitable<void> CommandSet::clearStatus(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    c.state().errors().clear();
    c.state().status().clearEvents();
    co_return;
}

asio::awaitable<void> CommandSet::setEventEnable(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    if (const auto mask = index(c, c.parameter(0), 0, 255)) {
        c.state().status().setEventEnable(static_cast<std::uint8_t>(*mask));
    }
    co_return;
}

asio::awaitable<void> CommandSet::queryEventEnable(Call& c) {
    if (arity(c, 0, 0)) respond(c, std::to_string(c.state().status().eventEnable()));
    co_return;
}

asio::awaitable<void> CommandSet::queryEventStatus(Call& c) {
    if (arity(c, 0, 0)) respond(c, std::to_string(c.state().status().takeEventStatus()));
    co_return;
}

asio::awaitable<void> CommandSet::setServiceRequestEnable(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    if (const auto mask = index(c, c.parameter(0), 0, 255)) {
        c.state().status().setServiceRequestEnable(static_cast<std::uint8_t>(*mask));
    }
    co_return;
}

asio::awaitable<void> CommandSet::queryServiceRequestEnable(Call& c) {
    if (arity(c, 0, 0)) respond(c, std::to_string(c.state().status().serviceRequestEnable()));
    co_return;
}

asio::awaitable<void> CommandSet::queryStatusByte(Call& c) {
    if (arity(c, 0, 0)) {
        respond(c,
                std::to_string(c.state().status().statusByte(!c.state().errors().empty(), false)));
    }
    co_return;
}

// A single sweep is the one operation that can be pending; a continuous one never completes.
asio::awaitable<void> CommandSet::operationComplete(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    Instrument* in = instrument(c);
    if (!in || !in->sweep().running() || in->sweep().continuous()) {
        c.state().status().setEvent(StatusRegisters::kOperationComplete);
        co_return;
    }
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(
        executor,
        [](std::shared_ptr<ConnectionState> connection, Instrument* unit) -> asio::awaitable<void> {
            co_await unit->sweep().waitUntilEnded();
            connection->status().setEvent(StatusRegisters::kOperationComplete);
        }(c.connection, in),
        asio::detached);
}

asio::awaitable<void> CommandSet::queryOperationComplete(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    Instrument* in = instrument(c);
    if (in && !in->sweep().continuous()) co_await in->sweep().waitUntilEnded();
    respond(c, "1");
}

asio::awaitable<void> CommandSet::waitToContinue(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    Instrument* in = instrument(c);
    if (in && !in->sweep().continuous()) co_await in->sweep().waitUntilEnded();
}

asio::awaitable<void> CommandSet::selfTest(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    Instrument* in = instrument(c);
    std::optional<std::string> reply;
    if (in) reply = co_await ask(c, *in, "ST");
    // 488.2: 0 when the test passed, anything else when it did not or could not run.
    respond(c, reply && upperCase(reply->substr(0, 4)) == "PASS" ? "0" : "1");
}

asio::awaitable<void> CommandSet::saveSetting(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    Instrument* in = instrument(c);
    const auto memory = index(c, c.parameter(0), 0, kMemories - 1);
    if (in && memory) co_await tell(c, *in, unit::memoryStoreCommand(*memory));
}

asio::awaitable<void> CommandSet::recallSetting(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    Instrument* in = instrument(c);
    const auto memory = index(c, c.parameter(0), 0, kMemories - 1);
    if (in && memory) co_await tell(c, *in, unit::memoryRecallCommand(*memory));
}

// ---- frequency, sweep and list ----

asio::awaitable<void> CommandSet::setFrequency(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    const auto mhz = co_await frequencyInRange(c, *in, c.parameter(0));
    if (mhz) co_await tell(c, *in, unit::frequencyCommand(*mhz));
}

asio::awaitable<void> CommandSet::queryFrequency(Call& c) {
    if (!arity(c, 0, 1)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    if (c.unit.parameters.empty())
        co_return co_await answerNumber(c, *in, unit::readLocationCommand(kLocationFrequency));
    const auto mhz = co_await frequencyInRange(c, *in, c.parameter(0));
    if (mhz && (isMin(c.parameter(0)) || isMax(c.parameter(0)))) {
        respond(c, unit::plainForm(*mhz));
    } else if (mhz) {
        c.state().fail(error::kIllegalParameterValue, "MIN or MAX was expected");
    }
}

// Start and Stop: a frequency within the unit's range, kept by the server; until set, the
// unit's own limit.
asio::awaitable<void> CommandSet::setSweepEdge(Call& c,
                                               std::optional<double> SweepSettings::*edge) {
    if (!arity(c, 1, 1)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    const auto mhz = co_await frequencyInRange(c, *in, c.parameter(0));
    if (mhz) in->settings().*edge = *mhz;
}

asio::awaitable<void> CommandSet::querySweepEdge(Call& c,
                                                 std::optional<double> SweepSettings::*edge,
                                                 double UnitLimits::*unset) {
    if (!arity(c, 0, 0)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    if (const auto mhz = in->settings().*edge) {
        respond(c, unit::plainForm(*mhz));
        co_return;
    }
    const auto range = co_await limits(c, *in);
    if (range) respond(c, unit::plainForm((*range).*unset));
}

asio::awaitable<void> CommandSet::setStart(Call& c) {
    co_await setSweepEdge(c, &SweepSettings::startMhz);
}

asio::awaitable<void> CommandSet::queryStart(Call& c) {
    co_await querySweepEdge(c, &SweepSettings::startMhz, &UnitLimits::fminMhz);
}

asio::awaitable<void> CommandSet::setStop(Call& c) {
    co_await setSweepEdge(c, &SweepSettings::stopMhz);
}

asio::awaitable<void> CommandSet::queryStop(Call& c) {
    co_await querySweepEdge(c, &SweepSettings::stopMhz, &UnitLimits::fmaxMhz);
}

asio::awaitable<void> CommandSet::setStep(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    const auto range = co_await limits(c, *in);
    if (!range) co_return;
    const double widest = std::max(range->fmaxMhz - range->fminMhz, kMinStepMhz);
    const auto mhz = number(c, c.parameter(0), Quantity::Frequency, {kMinStepMhz, widest});
    if (mhz) in->settings().stepMhz = *mhz;
}

asio::awaitable<void> CommandSet::queryStep(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (Instrument* in = instrument(c)) respond(c, unit::plainForm(in->settings().stepMhz));
}

asio::awaitable<void> CommandSet::setDwell(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    const auto s = number(c, c.parameter(0), Quantity::Time, {kMinDwellSeconds, kMaxDwellSeconds});
    if (s) in->settings().dwell = std::chrono::microseconds(std::llround(*s * 1e6));
}

asio::awaitable<void> CommandSet::queryDwell(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (Instrument* in = instrument(c)) respond(c, seconds(in->settings().dwell));
}

asio::awaitable<void> CommandSet::setMode(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    const Parameter& p = c.parameter(0);
    const std::string word = p.kind == Parameter::Kind::Character ? p.text : std::string();
    if (word == "CW" || word == "FIX" || word == "FIXED") {
        in->settings().mode = FrequencyMode::Cw;
    } else if (word == "SWE" || word == "SWEEP") {
        in->settings().mode = FrequencyMode::Sweep;
    } else if (word == "LIST") {
        in->settings().mode = FrequencyMode::List;
    } else {
        c.state().fail(
            p.kind == Parameter::Kind::Character ? error::kIllegalParameterValue : error::kDataType,
            "CW, SWEep or LIST was expected");
    }
}

asio::awaitable<void> CommandSet::queryMode(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    switch (in->settings().mode) {
        case FrequencyMode::Cw:
            respond(c, "CW");
            break;
        case FrequencyMode::Sweep:
            respond(c, "SWE");
            break;
        case FrequencyMode::List:
            respond(c, "LIST");
            break;
    }
}

asio::awaitable<void> CommandSet::setList(Call& c) {
    if (!arity(c, 1, SIZE_MAX)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    if (c.unit.parameters.size() > sweep::kMaxListEntries) {
        c.state().fail(
            error::kTooMuchData,
            "a list holds at most " + std::to_string(sweep::kMaxListEntries) + " frequencies");
        co_return;
    }
    const auto range = co_await limits(c, *in);
    if (!range) co_return;
    std::vector<double> list;
    for (const Parameter& p : c.unit.parameters) {
        const auto mhz = number(c, p, Quantity::Frequency, {range->fminMhz, range->fmaxMhz});
        if (!mhz) co_return;  // the list stays as it was
        list.push_back(*mhz);
    }
    in->settings().listMhz = std::move(list);
}

asio::awaitable<void> CommandSet::queryList(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    std::string text;
    for (double mhz : in->settings().listMhz) appendItem(text, unit::plainForm(mhz));
    respond(c, text.empty() ? kNotANumber : text);
}

asio::awaitable<void> CommandSet::queryListPoints(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (Instrument* in = instrument(c)) respond(c, std::to_string(in->settings().listMhz.size()));
}

asio::awaitable<void> CommandSet::startSweep(Call& c, Instrument& in) {
    const SweepSettings& s = in.settings();
    if (in.sweep().running()) {
        c.state().fail(error::kInitIgnored, "a sweep is running");
        co_return;
    }
    if (s.mode == FrequencyMode::Cw) {
        c.state().fail(error::kSettingsConflict, "FREQ:MODE is CW");
        co_return;
    }
    if (s.mode == FrequencyMode::List && s.listMhz.empty()) {
        c.state().fail(error::kSettingsConflict, "the frequency list is empty");
        co_return;
    }
    const auto range = co_await limits(c, in);
    if (!range) co_return;
    in.setSweepOwner(c.connection);
    if (s.mode == FrequencyMode::List) {
        in.sweep().start(sweep::SweepPlan::list(s.listMhz), s.dwell, s.continuous, range->fminMhz);
        co_return;
    }
    const double start = s.startMhz.value_or(range->fminMhz);
    const double stop = s.stopMhz.value_or(range->fmaxMhz);
    // The step is a size; the sweep runs from Start towards Stop, down as well as up.
    const double step = stop < start ? -s.stepMhz : s.stepMhz;
    in.sweep().start(sweep::SweepPlan::linear(start, stop, step), s.dwell, s.continuous,
                     range->fminMhz);
}

asio::awaitable<void> CommandSet::initiate(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (Instrument* in = instrument(c)) co_await startSweep(c, *in);
}

asio::awaitable<void> CommandSet::setContinuous(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    Instrument* in = instrument(c);
    const auto on = boolean(c, c.parameter(0));
    if (!in || !on) co_return;
    in->settings().continuous = *on;
    if (in->sweep().running()) {
        in->sweep().setContinuous(*on);
    } else if (*on && in->settings().mode != FrequencyMode::Cw) {
        co_await startSweep(c, *in);
    }
}

asio::awaitable<void> CommandSet::queryContinuous(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (Instrument* in = instrument(c)) respond(c, in->settings().continuous ? "1" : "0");
}

// ABORt ends the sweep and continuous initiation with it: the unit stays where the sweep left it.
asio::awaitable<void> CommandSet::abort(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    in->settings().continuous = false;
    in->sweep().stop();
    co_await in->sweep().waitUntilEnded();
}

// ---- level, output and the unit's state ----

asio::awaitable<void> CommandSet::setLevel(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    // GCC 12 mishandles co_await inside || and ?:, so each await stands in its own statement.
    const bool option = co_await hasLevelOption(c, *in);
    if (!option) co_return;
    const auto low = co_await ask(c, *in, unit::readLocationCommand(kLocationPmin));
    const auto high = co_await ask(c, *in, unit::readLocationCommand(kLocationPmax));
    if (!low || !high) co_return;
    const auto pmin = unit::strictNumber(*low);
    const auto pmax = unit::strictNumber(*high);
    if (!pmin || !pmax) {
        c.state().fail(error::kDataCorrupt, "the unit's power range is not readable");
        co_return;
    }
    const auto dbm = number(c, c.parameter(0), Quantity::Level, {*pmin, *pmax});
    if (dbm) co_await tell(c, *in, unit::levelCommand(*dbm));
}

asio::awaitable<void> CommandSet::queryLevel(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    const bool option = co_await hasLevelOption(c, *in);
    if (!option) {
        respond(c, kNotANumber);
        co_return;
    }
    co_await answerNumber(c, *in, unit::readLocationCommand(kLocationLevel));
}

asio::awaitable<void> CommandSet::setOutput(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    Instrument* in = instrument(c);
    const auto on = boolean(c, c.parameter(0));
    if (in && on) co_await tell(c, *in, unit::outputCommand(*on));
}

asio::awaitable<void> CommandSet::queryOutput(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    const auto state = co_await ask(c, *in, unit::readLocationCommand(kLocationPowerState));
    if (!state) {
        respond(c, kNotANumber);
        co_return;
    }
    const std::string word = upperCase(unit::trimmedReply(*state));
    if (word != "ON" && word != "OFF")
        c.state().fail(error::kDataCorrupt, "power state " + printable(*state));
    respond(c, word == "ON" ? "1" : "0");
}

asio::awaitable<void> CommandSet::preset(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    co_await in->reset();
    co_await tell(c, *in, "SP");
}

asio::awaitable<void> CommandSet::queryReferenceSource(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    const auto mode = co_await ask(c, *in, unit::readLocationCommand(kLocationReference));
    if (!mode) {
        respond(c, "INT");
        co_return;
    }
    // "Ext" and "ExtXtal" both lock to an outside reference; "Int" to the unit's own.
    const unit::ReferenceMode reference = unit::referenceModeFromText(*mode);
    if (reference == unit::ReferenceMode::Unknown) {
        c.state().fail(error::kDataCorrupt, "reference mode " + printable(*mode));
    }
    const bool external =
        reference == unit::ReferenceMode::External || reference == unit::ReferenceMode::ExtXtal;
    respond(c, external ? "EXT" : "INT");
}

asio::awaitable<void> CommandSet::queryQuestionableCondition(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    Instrument* in = instrument(c);
    if (!in) co_return;
    const auto reply = co_await ask(c, *in, "?");
    const auto status = reply ? unit::statusByteFromText(*reply) : std::nullopt;
    if (!status) {
        if (reply) c.state().fail(error::kDataCorrupt, "status " + printable(*reply));
        respond(c, "0");
        co_return;
    }
    int condition = 0;
    if (!status->yigLocked) condition |= kQuestionableYigUnlocked;
    if (!status->pll100Locked) condition |= kQuestionableReferenceUnlocked;
    respond(c, std::to_string(condition));
}

asio::awaitable<void> CommandSet::queryTemperature(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (Instrument* in = instrument(c)) co_await answerNumber(c, *in, "T");
}

asio::awaitable<void> CommandSet::queryVoltage(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (Instrument* in = instrument(c))
        co_await answerNumber(c, *in, "V" + std::to_string(c.suffixes.at(0)));
}

asio::awaitable<void> CommandSet::sendRaw(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    Instrument* in = instrument(c);
    const Parameter& p = c.parameter(0);
    if (!in) co_return;
    if (p.kind != Parameter::Kind::String) {
        c.state().fail(error::kDataType, "the unit command goes in quotes");
    } else if (p.text.size() > kMaxRawCommand) {
        c.state().fail(error::kTooMuchData, "a unit command has at most 64 characters");
    } else {
        co_await tell(c, *in, p.text);
    }
}

asio::awaitable<void> CommandSet::queryRaw(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    Instrument* in = instrument(c);
    const Parameter& p = c.parameter(0);
    if (!in) co_return;
    if (p.kind != Parameter::Kind::String) {
        c.state().fail(error::kDataType, "the unit command goes in quotes");
        respond(c, "\"\"");
    } else if (p.text.size() > kMaxRawCommand) {
        c.state().fail(error::kTooMuchData, "a unit command has at most 64 characters");
        respond(c, "\"\"");
    } else {
        const auto reply = co_await ask(c, *in, p.text);
        respond(c, quoted(reply.value_or("")));
    }
}

// ---- units and the system ----

namespace {

std::string unitName(const UnitIdentity& identity) {
    const std::string serial = printable(unit::trimmedReply(identity.serial));
    return serial.empty() ? "UNIT" + std::to_string(identity.number) : serial;
}

}  // namespace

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

// Looks for units now: new ones get the next numbers, ones plugged back in their old ones.
asio::awaitable<void> CommandSet::refreshUnits(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    co_await m_bus.asyncRediscover(asio::use_awaitable);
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
    c.state().fail(error::kIllegalParameterValue, "no unit named " + printable(wanted));
}

asio::awaitable<void> CommandSet::querySelectedUnit(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (Instrument* in = instrument(c)) respond(c, quoted(unitName(in->identity())));
}

asio::awaitable<void> CommandSet::selectUnitNumber(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    if (m_instruments.empty()) {
        c.state().fail(error::kHardware, "no unit found");
        co_return;
    }
    if (const auto k = index(c, c.parameter(0), 1, static_cast<int>(m_instruments.size()))) {
        c.state().selectUnit(*k);
    }
}

asio::awaitable<void> CommandSet::querySelectedUnitNumber(Call& c) {
    if (arity(c, 0, 0)) respond(c, std::to_string(c.state().selectedUnit()));
    co_return;
}

asio::awaitable<void> CommandSet::queryNextError(Call& c) {
    if (arity(c, 0, 0)) respond(c, c.state().errors().pop());
    co_return;
}

asio::awaitable<void> CommandSet::queryErrorCount(Call& c) {
    if (arity(c, 0, 0)) respond(c, std::to_string(c.state().errors().count()));
    co_return;
}

asio::awaitable<void> CommandSet::queryVersion(Call& c) {
    if (arity(c, 0, 0)) respond(c, "1999.0");
    co_return;
}

}  // namespace scpi
