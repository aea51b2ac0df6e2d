#include "scpi/commandset.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "instrument/errorqueue.h"
#include "scpi/scpiforms.h"
#include "unit/commands.h"
#include "unit/numbers.h"
#include "unit/unitreport.h"

namespace scpi {

const std::vector<CommandSet::Command>& CommandSet::commands() {
    constexpr Access kChanges = Access::Changes;
    static const std::vector<Command> kCommands = {
        {"*IDN?", &CommandSet::identify},
        {"*OPT?", &CommandSet::queryOptions},
        {"*RST", &CommandSet::reset, kChanges},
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
        {"*TRG", &CommandSet::trigger},
        {"*SAV", &CommandSet::saveSetting, kChanges},
        {"*RCL", &CommandSet::recallSetting, kChanges},
        {"[SOURce#]:FREQuency:MODE", &CommandSet::setMode, kChanges},
        {"[SOURce#]:FREQuency:MODE?", &CommandSet::queryMode},
        {"[SOURce#]:LIST:FREQuency", &CommandSet::setList, kChanges},
        {"[SOURce#]:LIST:FREQuency?", &CommandSet::queryList},
        {"[SOURce#]:LIST:FREQuency:POINts?", &CommandSet::queryListPoints},
        {"[SOURce#]:LIST:DWELl", &CommandSet::setListDwell, kChanges},
        {"[SOURce#]:LIST:DWELl?", &CommandSet::queryListDwell},
        {"[SOURce#]:LIST:DWELl:POINts?", &CommandSet::queryListDwellPoints},
        {"[SOURce#]:LIST:POWer", &CommandSet::setListLevel, kChanges},
        {"[SOURce#]:LIST:POWer?", &CommandSet::queryListLevel},
        {"[SOURce#]:LIST:POWer:POINts?", &CommandSet::queryListLevelPoints},
        {"[SOURce#]:LIST:TYPE", &CommandSet::setListType, kChanges},
        {"[SOURce#]:LIST:TYPE?", &CommandSet::queryListType},
        {"TRIGger[:SEQuence]:SOURce", &CommandSet::setTriggerSource, kChanges},
        {"TRIGger[:SEQuence]:SOURce?", &CommandSet::queryTriggerSource},
        {"TRIGger[:SEQuence][:IMMediate]", &CommandSet::trigger, kChanges},
        {"TRIGger[:SEQuence]:GROup", &CommandSet::setTriggerGroup},
        {"TRIGger[:SEQuence]:GROup?", &CommandSet::queryTriggerGroup},
        {"[SOURce#]:SWEep:LOG?", &CommandSet::queryStepLog},
        {"[SOURce#]:SWEep:LOG:CLEar", &CommandSet::clearStepLog, kChanges},
        {"[SOURce#]:SWEep:LOG:COUNt?", &CommandSet::queryStepLogCount},
        {"INITiate[:IMMediate]", &CommandSet::initiate, kChanges},
        {"INITiate:CONTinuous", &CommandSet::setContinuous, kChanges},
        {"INITiate:CONTinuous?", &CommandSet::queryContinuous},
        {"ABORt", &CommandSet::abort, kChanges},
        {"SYSTem:PRESet", &CommandSet::preset, kChanges},
        {"[SOURce#]:ROSCillator:SOURce?", &CommandSet::queryReferenceSource},
        {"STATus:PRESet", &CommandSet::presetStatus},
        {"DIAGnostic:TEMPerature?", &CommandSet::queryTemperature},
        {"DIAGnostic:VOLTage#?", &CommandSet::queryVoltage, Access::Reads, 9},
        {"DIAGnostic:RAW", &CommandSet::sendRaw, Access::Raw},
        {"DIAGnostic:RAW?", &CommandSet::queryRaw, Access::Raw},
        {"INSTrument:CATalog?", &CommandSet::queryCatalog},
        {"INSTrument:CATalog:FULL?", &CommandSet::queryCatalogFull},
        {"INSTrument:REFResh", &CommandSet::refreshUnits},
        {"INSTrument[:SELect]", &CommandSet::selectUnit},
        {"INSTrument[:SELect]?", &CommandSet::querySelectedUnit},
        {"INSTrument:NSELect", &CommandSet::selectUnitNumber},
        {"INSTrument:NSELect?", &CommandSet::querySelectedUnitNumber},
        {"SYSTem:ERRor[:NEXT]?", &CommandSet::queryNextError},
        {"SYSTem:ERRor:ALL?", &CommandSet::queryAllErrors},
        {"SYSTem:ERRor:COUNt?", &CommandSet::queryErrorCount},
        {"SYSTem:VERSion?", &CommandSet::queryVersion},
    };
    static const std::vector<Command> kAll = [] {
        std::vector<Command> all = kCommands;
        for (const RegisterBinding& binding : registerBindings()) {
            const std::string path = binding.path;
            all.push_back({path + "[:EVENt]?", &CommandSet::queryRegisterEvent});
            all.push_back({path + ":CONDition?", &CommandSet::queryRegisterCondition});
            all.push_back({path + ":ENABle", &CommandSet::setRegisterEnable});
            all.push_back({path + ":ENABle?", &CommandSet::queryRegisterEnable});
            all.push_back({path + ":PTRansition", &CommandSet::setPositiveTransitions});
            all.push_back({path + ":PTRansition?", &CommandSet::queryPositiveTransitions});
            all.push_back({path + ":NTRansition", &CommandSet::setNegativeTransitions});
            all.push_back({path + ":NTRansition?", &CommandSet::queryNegativeTransitions});
            for (std::size_t k = all.size() - 8; k < all.size(); ++k) all[k].registers = &binding;
        }
        for (const SettingBinding& binding : settingBindings()) {
            for (const char* header : binding.headers) {
                all.push_back({header, &CommandSet::setSetting, kChanges, 1, &binding});
                all.push_back({std::string(header) + "?", &CommandSet::querySetting, Access::Reads,
                               1, &binding});
            }
        }
        return all;
    }();
    return kAll;
}

CommandSet::CommandSet(std::vector<std::unique_ptr<instrument::UnitService>>& instruments,
                       instrument::LinkThread& link, std::function<void()> adoptUnits)
    : m_instruments(instruments), m_link(link), m_adoptUnits(std::move(adoptUnits)) {
    const auto& list = commands();
    for (std::size_t i = 0; i < list.size(); ++i) m_tree.add(list[i].pattern, static_cast<int>(i));
}

namespace {

// A header as written, and as read when the path of the header before it made it another:
// "INST:REFR (read as INST:INST:REFR)" after INST:REFR without a leading ":".
std::string headerAsRead(const ProgramUnit& unit) {
    const std::string& written = unit.header;
    const auto mnemonicsWritten = static_cast<std::size_t>(
        std::count(written.begin(), written.end(), ':') + (written.starts_with(':') ? 0 : 1));
    if (unit.common || unit.nodes.size() <= mnemonicsWritten) return written;
    std::string path;
    for (const HeaderNode& node : unit.nodes) {
        if (!path.empty()) path += ':';
        path += node.mnemonic;
        if (node.suffix) path += std::to_string(*node.suffix);
    }
    return written + " (read as " + path + (unit.query ? "?" : "") + ")";
}

}  // namespace

void CommandSet::address(ConnectionState& connection) {
    const int k = connection.selectedUnit();
    const bool present = k >= 1 && k <= static_cast<int>(m_instruments.size());
    connection.address(present ? &m_instruments[static_cast<std::size_t>(k - 1)]->status()
                               : nullptr);
}

asio::awaitable<void> CommandSet::execute(std::shared_ptr<ConnectionState> connection,
                                          const ProgramUnit& unit,
                                          std::vector<std::string>& responses) {
    m_adoptUnits();
    address(*connection);
    const auto match = m_tree.match(unit);
    // A common header takes no numeric suffix: "*IDN1?" is a header this instrument lacks.
    const bool commonWithSuffix = unit.common && !unit.nodes.empty() && unit.nodes[0].suffix;
    if (!match || commonWithSuffix) {
        connection->fail(instrument::error::kUndefinedHeader, headerAsRead(unit));
        if (unit.query) responses.push_back(kNotANumber);
        co_return;
    }
    const Command& command = commands()[static_cast<std::size_t>(match->id)];
    bool suffixesFit = !match->suffixOnPlainNode;
    for (int suffix : match->suffixes)
        suffixesFit = suffixesFit && suffix >= 1 && suffix <= command.maxSuffix;
    const bool allowed = (command.access != Access::Raw || (m_access.raw && m_access.changes)) &&
                         (command.access != Access::Changes || m_access.changes);
    if (!suffixesFit || !allowed) {
        if (!suffixesFit) {
            connection->fail(instrument::error::kHeaderSuffixOutOfRange, unit.header);
        } else {
            connection->fail(instrument::error::kCommandProtected,
                             unit.header + " is turned off on this server");
        }
        if (unit.query) responses.push_back(kNotANumber);
        co_return;
    }
    Call call{connection, unit, match->suffixes, responses, command.setting, command.registers};
    const std::size_t answered = responses.size();
    co_await (this->*command.handler)(call);
    address(*connection);  // INST:SEL and INST:NSEL choose another unit
    // A query always answers, so a client never waits out its time limit for one that failed:
    // the error is in the queue and the answer is SCPI's "not a number".
    if (unit.query && responses.size() == answered) respond(call, kNotANumber);
}

void CommandSet::reportParseError(ConnectionState& connection, const ParseError& fault,
                                  std::vector<std::string>& responses) {
    address(connection);
    connection.fail(fault.code, fault.detail);
    if (fault.query) responses.push_back(kNotANumber);
}

// ---- helpers ----

void CommandSet::respond(Call& c, std::string text) {
    c.responses.push_back(std::move(text));
}

bool CommandSet::arity(Call& c, std::size_t min, std::size_t max) {
    const std::size_t n = c.unit.parameters.size();
    if (n < min) {
        c.state().fail(instrument::error::kMissingParameter, c.unit.header);
        return false;
    }
    if (n > max) {
        c.state().fail(instrument::error::kParameterNotAllowed, c.unit.header);
        return false;
    }
    return true;
}

instrument::UnitService* CommandSet::instrument(Call& c) {
    const int k = c.state().selectedUnit();
    if (k < 1 || k > static_cast<int>(m_instruments.size())) {
        c.state().fail(instrument::error::kHardware, "no unit found");
        return nullptr;
    }
    return m_instruments[static_cast<std::size_t>(k - 1)].get();
}

instrument::UnitService* CommandSet::addressed(Call& c) {
    const int k = c.state().selectedUnit();
    if (k < 1 || k > static_cast<int>(m_instruments.size())) return nullptr;
    return m_instruments[static_cast<std::size_t>(k - 1)].get();
}

instrument::UnitService* CommandSet::idleInstrument(Call& c) {
    instrument::UnitService* in = instrument(c);
    if (in && in->sweep().running()) {
        c.state().fail(instrument::error::kSettingsConflict, "a sweep is running; ABORt it first");
        return nullptr;
    }
    return in;
}

std::optional<double> CommandSet::number(Call& c, const Parameter& p, Quantity q, Range range,
                                         std::string_view item) {
    auto fail = [&c, item](int code, const std::string& detail) {
        c.state().fail(code, item.empty() ? detail : std::string(item) + ": " + detail);
    };
    if (p.kind == Parameter::Kind::String) {
        fail(instrument::error::kDataType, "a number was expected");
        return std::nullopt;
    }
    if (isMin(p)) return range.min;
    if (isMax(p)) return range.max;
    if (isDefault(p)) return range.def;
    if (p.kind == Parameter::Kind::Character) {
        fail(instrument::error::kIllegalParameterValue, p.text);
        return std::nullopt;
    }
    double value = p.value;
    if (q == Quantity::Frequency) value /= kHertzPerMhz;
    if (!p.suffix.empty()) {
        if (q == Quantity::Plain) {
            fail(instrument::error::kSuffixNotAllowed, p.suffix);
            return std::nullopt;
        }
        const auto scale = q == Quantity::Level
                               ? (p.suffix == "DBM" ? std::optional(1.0) : std::nullopt)
                               : suffixScale(p.suffix, q == Quantity::Frequency);
        if (!scale) {
            fail(instrument::error::kInvalidSuffix, p.suffix);
            return std::nullopt;
        }
        value = p.value * *scale;
    }
    const auto taken = instrument::within(value, range);
    if (!taken) {
        auto shown = [q](double v) {
            return q == Quantity::Frequency ? hertz(v) : unit::plainForm(v);
        };
        fail(instrument::error::kDataOutOfRange,
             shown(value) + " is outside " + shown(range.min) + " to " + shown(range.max));
        return std::nullopt;
    }
    return taken;
}

std::optional<bool> CommandSet::boolean(Call& c, const Parameter& p) {
    if (p.kind == Parameter::Kind::Character) {
        if (p.text == "ON") return true;
        if (p.text == "OFF") return false;
        c.state().fail(instrument::error::kIllegalParameterValue, p.text);
        return std::nullopt;
    }
    if (p.kind == Parameter::Kind::String) {
        c.state().fail(instrument::error::kDataType, "ON, OFF, 1 or 0 was expected");
        return std::nullopt;
    }
    if (!p.suffix.empty()) {
        c.state().fail(instrument::error::kSuffixNotAllowed, p.suffix);
        return std::nullopt;
    }
    return std::round(p.value) != 0.0;
}

std::optional<int> CommandSet::index(Call& c, const Parameter& p, int min, int max, int def) {
    const auto value =
        number(c, p, Quantity::Plain,
               {static_cast<double>(min), static_cast<double>(max), static_cast<double>(def)});
    if (!value) return std::nullopt;
    return static_cast<int>(std::lround(*value));
}

asio::awaitable<std::optional<std::string>> CommandSet::ask(Call& c, instrument::UnitService& in,
                                                            std::string command) {
    const instrument::UnitReply reply = co_await in.exchange(std::move(command));
    if (reply.answered()) co_return reply.text;
    const bool gone = reply.result != usb::ExchangeResult::NoAnswer;
    c.state().fail(instrument::error::kHardware,
                   "unit " + std::to_string(in.number()) + (gone ? " is gone" : " did not answer"));
    co_return std::nullopt;
}

// A command the unit refuses is answered "ERR": the command did not take effect.
asio::awaitable<bool> CommandSet::tell(Call& c, instrument::UnitService& in, std::string command) {
    const auto reply = co_await ask(c, in, command);
    if (!reply) co_return false;
    if (unit::trimmedReply(*reply) == kUnitError) {
        c.state().fail(instrument::error::kExecution,
                       "unit " + std::to_string(in.number()) + " refused " + printable(command));
        co_return false;
    }
    co_return true;
}

asio::awaitable<std::optional<instrument::UnitLimits>> CommandSet::limits(
    Call& c, instrument::UnitService& in) {
    auto found = co_await in.limits();
    if (!found) {
        c.state().fail(instrument::error::kHardware,
                       "unit " + std::to_string(in.number()) + " did not give its frequency range");
    }
    co_return found;
}

void CommandSet::fail(Call& c, const instrument::ReadFault& fault) {
    // The detail may quote the unit's reply: only printable ASCII reaches a client.
    c.state().fail(fault.code, printable(fault.detail));
}

asio::awaitable<std::optional<instrument::UnitFacts>> CommandSet::levelFacts(
    Call& c, instrument::UnitService& in) {
    const auto facts = valueOf(c, co_await in.readFacts());
    if (!facts) co_return std::nullopt;
    if (facts->levelOption) co_return facts;
    c.state().fail(instrument::error::kHardwareMissing,
                   "unit " + std::to_string(in.number()) + " has no level control option");
    co_return std::nullopt;
}

asio::awaitable<std::optional<double>> CommandSet::readNumber(Call& c, instrument::UnitService& in,
                                                              std::string command) {
    const auto reply = co_await ask(c, in, std::move(command));
    if (!reply) co_return std::nullopt;
    const auto value = unit::strictNumber(*reply);
    if (!value)
        c.state().fail(instrument::error::kDataCorrupt, "the unit answered " + printable(*reply));
    co_return value;
}

asio::awaitable<void> CommandSet::answerNumber(Call& c, instrument::UnitService& in,
                                               std::string command) {
    if (const auto value = co_await readNumber(c, in, std::move(command)))
        respond(c, unit::plainForm(*value));
}

}  // namespace scpi
