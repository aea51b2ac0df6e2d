#include "scpi/commandset.h"

#include <algorithm>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "instrument/errorqueue.h"
#include "sweep/freqlist.h"
#include "unit/commands.h"
#include "unit/numbers.h"
#include "unit/synthesizer.h"
#include "unit/unitreport.h"

namespace scpi {

namespace {

constexpr double kHertzPerMhz = 1e6;
constexpr int kMemories = 100;                  // *SAV / *RCL: the unit's memories 0 to 99
constexpr std::string_view kUnitError = "ERR";  // a unit's reply to a command it refused
// The unit's memory locations the server reads.

// A unit's reply is outside input: only printable ASCII reaches a client's response line.
std::string printable(std::string_view text) {
    std::string result;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        result.push_back(byte >= 0x20 && byte < 0x7F ? c : '?');
    }
    return result;
}

bool isPrintable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F;
    });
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

bool isWord(const Parameter& p, std::string_view shortForm, std::string_view longForm) {
    return p.kind == Parameter::Kind::Character && (p.text == shortForm || p.text == longForm);
}
bool isMin(const Parameter& p) {
    return isWord(p, "MIN", "MINIMUM");
}
bool isMax(const Parameter& p) {
    return isWord(p, "MAX", "MAXIMUM");
}
bool isDefault(const Parameter& p) {
    return isWord(p, "DEF", "DEFAULT");
}

// Hz is SCPI's unit of frequency: a number without a suffix is in Hz. MHZ and MAHZ are both
// megahertz (SCPI reads the M of MHZ as mega, not milli).
std::optional<double> suffixScale(std::string_view suffix, bool frequency) {
    if (frequency) {
        if (suffix == "HZ") return 1.0 / kHertzPerMhz;
        if (suffix == "KHZ") return 1e-3;
        if (suffix == "MHZ" || suffix == "MAHZ") return 1.0;
        if (suffix == "GHZ") return 1e3;
        return std::nullopt;
    }
    if (suffix == "S") return 1.0;
    if (suffix == "MS") return 1e-3;
    if (suffix == "US") return 1e-6;
    if (suffix == "NS") return 1e-9;
    return std::nullopt;
}

// NR3, SCPI's exponent form, with at most 15 significant digits: 2.4E+09, 1.2345678E+10, 0E+00.
std::string exponentForm(double value) {
    char text[40];
    const auto [end, ec] =
        std::to_chars(text, text + sizeof(text), value, std::chars_format::scientific, 14);
    if (ec != std::errc()) return CommandSet::kNotANumber;
    const std::string written(text, end);
    const std::size_t e = written.find('e');
    std::string mantissa = written.substr(0, e);
    if (mantissa.find('.') != std::string::npos) {
        mantissa.erase(mantissa.find_last_not_of('0') + 1);
        if (mantissa.back() == '.') mantissa.pop_back();
    }
    return mantissa + "E" + written.substr(e + 1);
}

// A frequency kept in MHz as the clients read it: in Hz.
std::string hertz(double mhz) {
    return exponentForm(mhz * kHertzPerMhz);
}

std::string seconds(std::chrono::microseconds dwell) {
    return unit::plainForm(static_cast<double>(dwell.count()) / 1e6);
}

// Sweep points of a linear sweep between two ends with a step (a size): both ends included when
// the step divides the span, as the sweep sends them.
double pointsOver(double start, double stop, double stepMhz) {
    return sweep::SweepPlan::gridPoints(std::min(start, stop), std::max(start, stop), stepMhz);
}

// Sets the client's pending operation-complete event once the sweep it waits for has ended.
// Reading the registers settles first, so what a client reads never depends on which waiting
// task ran first, and no task waits for a sweep on behalf of a *OPC.
void settleOperationComplete(ConnectionState& state, instrument::UnitService& in) {
    const std::uint64_t* sweep = state.pendingSweep(in.number());
    if (sweep && (!in.sweep().running() || in.sweep().generation() != *sweep))
        state.completeOperation(in.number());
}

}  // namespace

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
        {"[SOURce#]:FREQuency[:CW]", &CommandSet::setFrequency, kChanges},
        {"[SOURce#]:FREQuency[:CW]?", &CommandSet::queryFrequency},
        {"[SOURce#]:FREQuency:FIXed", &CommandSet::setFrequency, kChanges},
        {"[SOURce#]:FREQuency:FIXed?", &CommandSet::queryFrequency},
        {"[SOURce#]:FREQuency:STARt", &CommandSet::setStart, kChanges},
        {"[SOURce#]:FREQuency:STARt?", &CommandSet::queryStart},
        {"[SOURce#]:FREQuency:STOP", &CommandSet::setStop, kChanges},
        {"[SOURce#]:FREQuency:STOP?", &CommandSet::queryStop},
        {"[SOURce#]:FREQuency:CENTer", &CommandSet::setCenter, kChanges},
        {"[SOURce#]:FREQuency:CENTer?", &CommandSet::queryCenter},
        {"[SOURce#]:FREQuency:SPAN", &CommandSet::setSpan, kChanges},
        {"[SOURce#]:FREQuency:SPAN?", &CommandSet::querySpan},
        {"[SOURce#]:FREQuency:STEP", &CommandSet::setStep, kChanges},
        {"[SOURce#]:FREQuency:STEP?", &CommandSet::queryStep},
        {"[SOURce#]:SWEep:STEP[:LINear]", &CommandSet::setStep, kChanges},
        {"[SOURce#]:SWEep:STEP[:LINear]?", &CommandSet::queryStep},
        {"[SOURce#]:SWEep:POINts", &CommandSet::setPoints, kChanges},
        {"[SOURce#]:SWEep:POINts?", &CommandSet::queryPoints},
        {"[SOURce#]:SWEep:DWELl", &CommandSet::setDwell, kChanges},
        {"[SOURce#]:SWEep:DWELl?", &CommandSet::queryDwell},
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
        {"[SOURce#]:SWEep:LOG?", &CommandSet::queryStepLog},
        {"[SOURce#]:SWEep:LOG:CLEar", &CommandSet::clearStepLog, kChanges},
        {"[SOURce#]:SWEep:LOG:COUNt?", &CommandSet::queryStepLogCount},
        {"INITiate[:IMMediate]", &CommandSet::initiate, kChanges},
        {"INITiate:CONTinuous", &CommandSet::setContinuous, kChanges},
        {"INITiate:CONTinuous?", &CommandSet::queryContinuous},
        {"ABORt", &CommandSet::abort, kChanges},
        {"[SOURce#]:POWer[:LEVel][:IMMediate][:AMPLitude]", &CommandSet::setLevel, kChanges},
        {"[SOURce#]:POWer[:LEVel][:IMMediate][:AMPLitude]?", &CommandSet::queryLevel},
        {"OUTPut#[:STATe]", &CommandSet::setOutput, kChanges},
        {"OUTPut#[:STATe]?", &CommandSet::queryOutput},
        {"SYSTem:PRESet", &CommandSet::preset, kChanges},
        {"[SOURce#]:ROSCillator:SOURce?", &CommandSet::queryReferenceSource},
        {"STATus:OPERation[:EVENt]?", &CommandSet::queryOperationEvent},
        {"STATus:OPERation:CONDition?", &CommandSet::queryOperationCondition},
        {"STATus:OPERation:ENABle", &CommandSet::setOperationEnable},
        {"STATus:OPERation:ENABle?", &CommandSet::queryOperationEnable},
        {"STATus:QUEStionable[:EVENt]?", &CommandSet::queryQuestionableEvent},
        {"STATus:QUEStionable:CONDition?", &CommandSet::queryQuestionableCondition},
        {"STATus:QUEStionable:ENABle", &CommandSet::setQuestionableEnable},
        {"STATus:QUEStionable:ENABle?", &CommandSet::queryQuestionableEnable},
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
    return kCommands;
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
    Call call{connection, unit, match->suffixes, responses};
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
    const auto taken = instrument::within(value, {range.min, range.max, range.def});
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

asio::awaitable<bool> CommandSet::hasLevelOption(Call& c, instrument::UnitService& in) {
    const auto option = co_await ask(c, in, unit::readCommand(unit::Location::LevelOption));
    if (!option) co_return false;
    if (unit::levelOptionFrom(*option)) co_return true;
    c.state().fail(instrument::error::kHardwareMissing,
                   "unit " + std::to_string(in.number()) + " has no level control option");
    co_return false;
}

asio::awaitable<void> CommandSet::answerNumber(Call& c, instrument::UnitService& in,
                                               std::string command) {
    const auto reply = co_await ask(c, in, std::move(command));
    if (!reply) co_return;
    const auto value = unit::strictNumber(*reply);
    if (!value) {
        c.state().fail(instrument::error::kDataCorrupt, "the unit answered " + printable(*reply));
        co_return;
    }
    respond(c, unit::plainForm(*value));
}

// ---- numeric settings ----

asio::awaitable<std::optional<instrument::UnitFacts>> CommandSet::factsFor(
    Call& c, instrument::UnitService& in, Setting setting) {
    instrument::UnitFacts facts;
    if (setting == Setting::Level) {
        facts.levelOption = co_await hasLevelOption(c, in);
        if (!facts.levelOption) co_return std::nullopt;
        // The level command is bounded by the level control's own limits.
        const auto low = co_await ask(c, in, unit::readCommand(unit::Location::Lmin));
        const auto high = co_await ask(c, in, unit::readCommand(unit::Location::Lmax));
        if (!low || !high) co_return std::nullopt;
        facts.lminDb = unit::strictNumber(*low);
        facts.lmaxDb = unit::strictNumber(*high);
    } else if (setting != Setting::Dwell) {
        const auto unitRange = co_await limits(c, in);
        if (!unitRange) co_return std::nullopt;
        facts.fminMhz = unitRange->fminMhz;
        facts.fmaxMhz = unitRange->fmaxMhz;
    }
    co_return facts;
}

// The limits of a setting on this unit and its value after *RST. Start and Stop span the unit's
// range; Center and Span move them together, Points sets the step over their span.
asio::awaitable<std::optional<CommandSet::Range>> CommandSet::rangeOf(Call& c,
                                                                      instrument::UnitService& in,
                                                                      Setting setting) {
    const auto known = co_await factsFor(c, in, setting);
    if (!known) co_return std::nullopt;
    const instrument::UnitFacts& facts = *known;
    const instrument::SweepSettings& s = in.settings();
    const instrument::SweepValues sweep{s.startMhz.value_or(facts.fminMhz),
                                        s.stopMhz.value_or(facts.fmaxMhz), s.stepMhz};
    const auto found = instrument::limitsOf(setting, facts, sweep);
    if (!found) {
        c.state().fail(instrument::error::kDataCorrupt,
                       setting == Setting::Level ? "the unit's level limits are not readable"
                                                 : "the unit's frequency range is not readable");
        co_return std::nullopt;
    }
    co_return Range{found->min, found->max, found->def};
}

asio::awaitable<void> CommandSet::set(Call& c, Setting setting) {
    if (!arity(c, 1, 1)) co_return;
    // Output level and power go to the unit between a sweep's steps; everything else is the
    // sweep's own or would be overwritten by its next step.
    instrument::UnitService* in = setting == Setting::Level ? instrument(c) : idleInstrument(c);
    if (!in) co_return;
    const auto range = co_await rangeOf(c, *in, setting);
    if (!range) co_return;
    const Quantity quantity = setting == Setting::Dwell    ? Quantity::Time
                              : setting == Setting::Level  ? Quantity::Level
                              : setting == Setting::Points ? Quantity::Plain
                                                           : Quantity::Frequency;
    const auto value = number(c, c.parameter(0), quantity, *range);
    if (!value) co_return;
    instrument::SweepSettings& s = in->settings();
    const auto unitRange = in->knownLimits();
    const double start = s.startMhz.value_or(unitRange ? unitRange->fminMhz : 0.0);
    const double stop = s.stopMhz.value_or(unitRange ? unitRange->fmaxMhz : 0.0);
    const double direction = stop < start ? -1.0 : 1.0;
    switch (setting) {
        case Setting::Frequency: {
            const std::string command = unit::frequencyCommand(*value);
            if (command.empty()) {
                c.state().fail(instrument::error::kIllegalParameterValue, "too many digits");
            } else {
                co_await tell(c, *in, command);
            }
            break;
        }
        case Setting::Start:
            s.startMhz = *value;
            break;
        case Setting::Stop:
            s.stopMhz = *value;
            break;
        case Setting::Step:
            s.stepMhz = *value;
            break;
        case Setting::Center: {
            const double half = (stop - start) / 2;
            s.startMhz = *value - half;
            s.stopMhz = *value + half;
            break;
        }
        case Setting::Span: {
            const double center = (start + stop) / 2;
            s.startMhz = center - direction * *value / 2;
            s.stopMhz = center + direction * *value / 2;
            break;
        }
        case Setting::Points:
            if (start == stop) {
                c.state().fail(instrument::error::kSettingsConflict,
                               "Start and Stop are the same frequency");
            } else {
                s.stepMhz = std::abs(stop - start) / (std::round(*value) - 1);
            }
            break;
        case Setting::Dwell:
            s.dwell = std::chrono::microseconds(std::llround(*value * 1e6));
            break;
        case Setting::Level: {
            // The unit keeps at most 16 characters of a command: the fraction is rounded to
            // what fits, far below any unit's resolution, as frequencies are.
            const auto digits = unit::plainFormWithin(*value, unit::kMaxCommandLength - 1);
            if (!digits) {
                c.state().fail(instrument::error::kIllegalParameterValue, "too many digits");
            } else {
                co_await tell(c, *in, "L" + *digits);
            }
            break;
        }
        case Setting::Output:  // their own commands: they are not numbers
        case Setting::List:
            break;
    }
}

asio::awaitable<void> CommandSet::query(Call& c, Setting setting) {
    if (!arity(c, 0, 1)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    const bool frequency =
        setting != Setting::Dwell && setting != Setting::Level && setting != Setting::Points;
    auto shown = [&](double value) {
        if (frequency) return hertz(value);
        if (setting == Setting::Points) return std::to_string(std::llround(value));
        return unit::plainForm(value);
    };
    if (!c.unit.parameters.empty()) {
        // "FREQ? MIN": the setting's limit or *RST value, not the setting.
        const Parameter& p = c.parameter(0);
        if (!isMin(p) && !isMax(p) && !isDefault(p)) {
            c.state().fail(instrument::error::kIllegalParameterValue,
                           "MIN, MAX or DEF was expected");
            co_return;
        }
        const auto range = co_await rangeOf(c, *in, setting);
        if (!range) co_return;
        respond(c, shown(isMin(p) ? range->min : isMax(p) ? range->max : range->def));
        co_return;
    }
    const instrument::SweepSettings& s = in->settings();
    switch (setting) {
        case Setting::Frequency: {
            const auto reply = co_await ask(c, *in, unit::readCommand(unit::Location::Frequency));
            if (!reply) co_return;
            const auto mhz = unit::strictNumber(*reply);
            if (!mhz) {
                c.state().fail(instrument::error::kDataCorrupt,
                               "the unit answered " + printable(*reply));
                co_return;
            }
            respond(c, hertz(*mhz));
            co_return;
        }
        case Setting::Step:
            respond(c, hertz(s.stepMhz));
            co_return;
        case Setting::Dwell:
            respond(c, seconds(s.dwell));
            co_return;
        case Setting::Level: {
            const bool option = co_await hasLevelOption(c, *in);
            if (option) co_await answerNumber(c, *in, unit::readCommand(unit::Location::Level));
            co_return;
        }
        default:
            break;
    }
    const auto unitRange = co_await limits(c, *in);
    if (!unitRange) co_return;
    const double start = s.startMhz.value_or(unitRange->fminMhz);
    const double stop = s.stopMhz.value_or(unitRange->fmaxMhz);
    switch (setting) {
        case Setting::Start:
            respond(c, hertz(start));
            break;
        case Setting::Stop:
            respond(c, hertz(stop));
            break;
        case Setting::Center:
            respond(c, hertz((start + stop) / 2));
            break;
        case Setting::Span:
            respond(c, hertz(std::abs(stop - start)));
            break;
        case Setting::Points:
            respond(c, shown(pointsOver(start, stop, s.stepMhz)));
            break;
        default:
            break;
    }
}

// ---- IEEE 488.2 common commands ----

asio::awaitable<void> CommandSet::identify(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    // The identity is the one discovery read, renewed whenever the unit is found again; a unit
    // gone or silent is asked first, which looks for the units again (at most once a second).
    if (!in->identity().present || !in->answering()) {
        if (!co_await ask(c, *in, unit::readCommand(unit::Location::Model))) co_return;
        m_adoptUnits();
    }
    instrument::UnitIdentity identity = in->identity();
    // What the unit did not answer when it was found is read now.
    const std::pair<std::string*, unit::Location> fields[] = {
        {&identity.model, unit::Location::Model},
        {&identity.serial, unit::Location::Serial},
        {&identity.firmware, unit::Location::Firmware}};
    for (const auto& [field, location] : fields) {
        if (!field->empty()) continue;
        const auto text = co_await ask(c, *in, unit::readCommand(location));
        if (!text) co_return;
        *field = *text;
    }
    // The maker field is the model's family word: "QUOR" of "QUOR-2-20".
    const std::string family = identity.model.substr(0, identity.model.find('-'));
    respond(c, idnField(family) + "," + idnField(identity.model) + "," + idnField(identity.serial) +
                   "," + idnField(identity.firmware));
}

// 488.2: the installed options, or 0 when there are none. The level control is the one option.
asio::awaitable<void> CommandSet::queryOptions(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    const auto option = co_await ask(c, *in, unit::readCommand(unit::Location::LevelOption));
    if (!option) co_return;
    respond(c, unit::levelOptionFrom(*option) ? "LEVEL" : "0");
}

// The addressed unit only, to its known state: the sweep ended, the sweep settings at their
// defaults, the RF output off and the frequency at Fmin. Error queue and registers stay.
asio::awaitable<void> CommandSet::reset(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    c.state().cancelOperationComplete(in->number());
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
        status.registers().operation().update(sweeping ? instrument::StatusRegisters::kSweeping
                                                       : 0);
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

// With TRIG:SOUR BUS and a sweep armed by INIT, a trigger (*TRG, TRIG, or VXI-11's
// device_trigger) sends the sweep's next point and completes once the unit has answered it;
// otherwise there is nothing to trigger and the client reads so in the queue.
asio::awaitable<void> CommandSet::trigger(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = addressed(c);
    const auto ticket = in ? in->sweep().trigger() : std::nullopt;
    if (!ticket) {
        c.state().fail(instrument::error::kTriggerIgnored,
                       "no sweep is armed for a bus trigger; TRIG:SOUR BUS and INIT arm one");
        co_return;
    }
    co_await in->sweep().waitForTrigger(*ticket);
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

// ---- frequency mode, list and initiation ----

asio::awaitable<void> CommandSet::setMode(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    instrument::UnitService* in = idleInstrument(c);
    if (!in) co_return;
    const Parameter& p = c.parameter(0);
    const std::string word = p.kind == Parameter::Kind::Character ? p.text : std::string();
    if (word == "CW" || word == "FIX" || word == "FIXED") {
        in->settings().mode = instrument::FrequencyMode::Cw;
    } else if (word == "SWE" || word == "SWEEP") {
        in->settings().mode = instrument::FrequencyMode::Sweep;
    } else if (word == "LIST") {
        in->settings().mode = instrument::FrequencyMode::List;
    } else {
        c.state().fail(p.kind == Parameter::Kind::Character
                           ? instrument::error::kIllegalParameterValue
                           : instrument::error::kDataType,
                       "CW, SWEep or LIST was expected");
    }
}

asio::awaitable<void> CommandSet::queryMode(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    switch (in->settings().mode) {
        case instrument::FrequencyMode::Cw:
            respond(c, "CW");
            break;
        case instrument::FrequencyMode::Sweep:
            respond(c, "SWE");
            break;
        case instrument::FrequencyMode::List:
            respond(c, "LIST");
            break;
    }
}

asio::awaitable<void> CommandSet::setList(Call& c) {
    if (!arity(c, 1, SIZE_MAX)) co_return;
    instrument::UnitService* in = idleInstrument(c);
    if (!in) co_return;
    if (c.unit.parameters.size() > sweep::kMaxListEntries) {
        c.state().fail(
            instrument::error::kTooMuchData,
            "a list holds at most " + std::to_string(sweep::kMaxListEntries) + " frequencies");
        co_return;
    }
    const auto range = co_await rangeOf(c, *in, Setting::Frequency);
    if (!range) co_return;
    std::vector<double> list;
    for (const Parameter& p : c.unit.parameters) {
        const auto point = "list point " + std::to_string(list.size() + 1);
        const auto mhz = number(c, p, Quantity::Frequency, *range, point);
        if (!mhz) co_return;  // the list stays as it was
        list.push_back(*mhz);
    }
    in->settings().listMhz = std::move(list);
}

asio::awaitable<void> CommandSet::queryList(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    std::string text;
    for (double mhz : in->settings().listMhz) appendItem(text, hertz(mhz));
    if (text.empty()) {
        c.state().fail(instrument::error::kSettingsConflict, "the frequency list is empty");
        text = kNotANumber;
    }
    respond(c, text);
}

asio::awaitable<void> CommandSet::queryListPoints(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c))
        respond(c, std::to_string(in->settings().listMhz.size()));
}

asio::awaitable<void> CommandSet::startSweep(Call& c, instrument::UnitService& in) {
    const instrument::SweepSettings& s = in.settings();
    if (in.sweep().running()) {
        c.state().fail(instrument::error::kInitIgnored, "a sweep is running");
        co_return;
    }
    if (s.mode == instrument::FrequencyMode::Cw) {
        c.state().fail(instrument::error::kSettingsConflict, "FREQ:MODE is CW");
        co_return;
    }
    const bool list =
        s.mode == instrument::FrequencyMode::List && s.listType == instrument::ListType::List;
    if (list && s.listMhz.empty()) {
        c.state().fail(instrument::error::kSettingsConflict, "the frequency list is empty");
        co_return;
    }
    if (list) {
        // A dwell or level list of one value serves every point; any other length must match.
        const std::size_t points = s.listMhz.size();
        const std::pair<const char*, std::size_t> lists[] = {{"dwell", s.listDwell.size()},
                                                             {"level", s.listLevel.size()}};
        for (const auto& [name, size] : lists) {
            if (size > 1 && size != points) {
                c.state().fail(instrument::error::kSettingsConflict,
                               std::string("the ") + name + " list has " + std::to_string(size) +
                                   " values, the frequency list " + std::to_string(points) +
                                   " points");
                co_return;
            }
        }
    }
    if (!in.identity().present || !in.answering()) {
        // A unit known to be gone or silent starts nothing: asking it looks for the units again
        // (at most once a second), and only a unit that is back and answers goes on to sweep.
        if (!co_await ask(c, in, unit::readCommand(unit::Location::Model))) co_return;
        m_adoptUnits();
    }
    const auto range = co_await limits(c, in);
    if (!range) co_return;
    const bool bus = s.trigger == instrument::TriggerSource::Bus;
    if (s.mode == instrument::FrequencyMode::List && s.listType == instrument::ListType::List) {
        sweep::SweepPlan plan = sweep::SweepPlan::list(s.listMhz);
        plan.setPointDwells(s.listDwell);
        plan.setPointLevels(s.listLevel);
        if (bus) {
            in.sweep().arm(std::move(plan), s.continuous);
        } else {
            in.sweep().start(std::move(plan), s.dwell, s.continuous, range->fminMhz);
        }
    } else {
        const double start = s.startMhz.value_or(range->fminMhz);
        const double stop = s.stopMhz.value_or(range->fmaxMhz);
        // The step is a size; the sweep runs from Start towards Stop, down as well as up.
        const double step = stop < start ? -s.stepMhz : s.stepMhz;
        auto plan = sweep::SweepPlan::grid(start, stop, step);
        if (bus) {
            in.sweep().arm(std::move(plan), s.continuous);
        } else {
            in.sweep().start(std::move(plan), s.dwell, s.continuous, range->fminMhz);
        }
    }
    // The sweeping bit rises now, however short the sweep: its event is latched.
    in.status().registers().operation().update(instrument::StatusRegisters::kSweeping);
}

asio::awaitable<void> CommandSet::initiate(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c)) co_await startSweep(c, *in);
}

asio::awaitable<void> CommandSet::setContinuous(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    instrument::UnitService* in = instrument(c);
    const auto on = boolean(c, c.parameter(0));
    if (!in || !on) co_return;
    in->settings().continuous = *on;
    if (in->sweep().running()) {
        in->sweep().setContinuous(*on);
    } else if (*on) {
        // ON starts the passes; when they cannot start (CW mode, an empty list, a gone unit) the
        // reason is queued as INIT's would be, and continuous initiation stays off.
        co_await startSweep(c, *in);
        if (!in->sweep().running()) in->settings().continuous = false;
    }
}

asio::awaitable<void> CommandSet::queryContinuous(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c))
        respond(c, in->settings().continuous ? "1" : "0");
}

// ABORt ends the sweep at once; the unit stays where the sweep left it. Continuous initiation
// stays on, as SCPI has it: the sweep starts again from its beginning (INIT:CONT OFF first to
// end it for good).
asio::awaitable<void> CommandSet::abort(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    in->sweep().stop();
    co_await in->sweep().waitUntilEnded();
    if (in->settings().continuous && in->settings().mode != instrument::FrequencyMode::Cw)
        co_await startSweep(c, *in);
}

// ---- per-point lists, triggering and the step log ----

asio::awaitable<void> CommandSet::setPointValues(Call& c, Setting setting) {
    if (!arity(c, 1, SIZE_MAX)) co_return;
    instrument::UnitService* in = idleInstrument(c);
    if (!in) co_return;
    const bool level = setting == Setting::Level;
    if (c.unit.parameters.size() > sweep::kMaxListEntries) {
        c.state().fail(instrument::error::kTooMuchData, std::string("a list holds at most ") +
                                                            std::to_string(sweep::kMaxListEntries) +
                                                            (level ? " levels" : " dwells"));
        co_return;
    }
    const auto facts = co_await factsFor(c, *in, setting);
    if (!facts) co_return;
    const instrument::SweepSettings& s = in->settings();
    const instrument::SweepValues sweepValues{s.startMhz.value_or(facts->fminMhz),
                                              s.stopMhz.value_or(facts->fmaxMhz), s.stepMhz};
    const auto limits = instrument::limitsOf(setting, *facts, sweepValues);
    if (!limits) {
        c.state().fail(
            instrument::error::kDataCorrupt,
            level ? "the unit's level limits are not readable" : "the dwell has no limits");
        co_return;
    }
    // Parsed without bounds; the instrument's rules alone say what a value may be.
    constexpr double kUnbounded = std::numeric_limits<double>::infinity();
    std::vector<double> values;
    for (const Parameter& p : c.unit.parameters) {
        const auto point = "list point " + std::to_string(values.size() + 1);
        const auto parsed = isMin(p)       ? limits->min
                            : isMax(p)     ? limits->max
                            : isDefault(p) ? limits->def
                                           : number(c, p, level ? Quantity::Level : Quantity::Time,
                                                    {-kUnbounded, kUnbounded, 0.0}, point);
        if (!parsed) co_return;  // the list stays as it was
        const auto checked = instrument::check(setting, *parsed, *facts, sweepValues);
        if (!checked.value) {
            const int code = checked.refusal && checked.refusal->reason ==
                                                    instrument::Refusal::Reason::NoLevelOption
                                 ? instrument::error::kHardwareMissing
                                 : instrument::error::kDataOutOfRange;
            c.state().fail(code,
                           point + ": " + (checked.refusal ? checked.refusal->words : "not taken"));
            co_return;
        }
        values.push_back(*checked.value);
    }
    instrument::SweepSettings& settings = in->settings();
    if (level) {
        settings.listLevel = std::move(values);
    } else {
        settings.listDwell.clear();
        for (double value : values)
            settings.listDwell.push_back(std::chrono::microseconds(std::llround(value * 1e6)));
    }
}

asio::awaitable<void> CommandSet::queryListDwell(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    std::string text;
    for (const auto dwell : in->settings().listDwell) appendItem(text, seconds(dwell));
    // No dwell list: every point dwells SWE:DWEL.
    respond(c, text.empty() ? seconds(in->settings().dwell) : text);
}

asio::awaitable<void> CommandSet::queryListDwellPoints(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c)) {
        const auto n = in->settings().listDwell.size();
        respond(c, std::to_string(n == 0 ? 1 : n));
    }
}

asio::awaitable<void> CommandSet::queryListLevel(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    if (!co_await hasLevelOption(c, *in)) co_return;
    std::string text;
    for (const double dbm : in->settings().listLevel) appendItem(text, unit::plainForm(dbm));
    if (text.empty()) {
        c.state().fail(instrument::error::kSettingsConflict, "the level list is empty");
        text = kNotANumber;
    }
    respond(c, text);
}

asio::awaitable<void> CommandSet::queryListLevelPoints(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c))
        respond(c, std::to_string(in->settings().listLevel.size()));
}

asio::awaitable<void> CommandSet::setListType(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    instrument::UnitService* in = idleInstrument(c);
    if (!in) co_return;
    const Parameter& p = c.parameter(0);
    const std::string word = p.kind == Parameter::Kind::Character ? p.text : std::string();
    if (word == "LIST") {
        in->settings().listType = instrument::ListType::List;
    } else if (word == "STEP") {
        in->settings().listType = instrument::ListType::Step;
    } else {
        c.state().fail(p.kind == Parameter::Kind::Character
                           ? instrument::error::kIllegalParameterValue
                           : instrument::error::kDataType,
                       "LIST or STEP was expected");
    }
}

asio::awaitable<void> CommandSet::queryListType(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c))
        respond(c, in->settings().listType == instrument::ListType::List ? "LIST" : "STEP");
}

asio::awaitable<void> CommandSet::setTriggerSource(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    instrument::UnitService* in = idleInstrument(c);
    if (!in) co_return;
    const Parameter& p = c.parameter(0);
    const std::string word = p.kind == Parameter::Kind::Character ? p.text : std::string();
    if (word == "IMM" || word == "IMMEDIATE") {
        in->settings().trigger = instrument::TriggerSource::Immediate;
    } else if (word == "BUS") {
        in->settings().trigger = instrument::TriggerSource::Bus;
    } else if (word == "TIM" || word == "TIMER") {
        in->settings().trigger = instrument::TriggerSource::Timer;
    } else {
        c.state().fail(p.kind == Parameter::Kind::Character
                           ? instrument::error::kIllegalParameterValue
                           : instrument::error::kDataType,
                       "IMMediate, BUS or TIMer was expected");
    }
}

asio::awaitable<void> CommandSet::queryTriggerSource(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    switch (in->settings().trigger) {
        case instrument::TriggerSource::Immediate:
            respond(c, "IMM");
            break;
        case instrument::TriggerSource::Bus:
            respond(c, "BUS");
            break;
        case instrument::TriggerSource::Timer:
            respond(c, "TIM");
            break;
    }
}

namespace {

// The answer's room for the step log: the rest of a 64 KiB answer is left to the other queries
// of the same message.
constexpr std::size_t kStepLogAnswerBytes = 60 * 1024;

std::string microsecondsOf(std::chrono::steady_clock::time_point t) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}
std::string microsecondsOf(std::chrono::system_clock::time_point t) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

// index, pass, Hz, dBm, sent and replied (monotonic us), sent and replied (wall us), dwell
// asked and achieved (us), late.
std::string stepFields(const instrument::UnitSweep::LoggedStep& step) {
    std::string fields =
        std::to_string(step.index) + "," + std::to_string(step.pass) + "," + hertz(step.mhz) + "," +
        (step.levelDbm ? exponentForm(*step.levelDbm) : std::string(CommandSet::kNotANumber));
    for (const auto& time :
         {microsecondsOf(step.sent), microsecondsOf(step.received), microsecondsOf(step.sentWall),
          microsecondsOf(step.receivedWall), std::to_string(step.dwellAsked.count()),
          std::to_string(step.dwellAchieved.count())})
        fields += "," + time;
    return fields + (step.late ? ",1" : ",0");
}

}  // namespace

// The count of steps that follow, then each step's fields, oldest first: the newest steps that
// fit the answer, at most N of them.
asio::awaitable<void> CommandSet::queryStepLog(Call& c) {
    if (!arity(c, 0, 1)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    const auto& log = in->sweep().stepLog();
    std::size_t wanted = log.size();
    if (!c.unit.parameters.empty()) {
        const auto n =
            index(c, c.parameter(0), 1, static_cast<int>(instrument::UnitSweep::kLogSteps),
                  static_cast<int>(instrument::UnitSweep::kLogSteps));
        if (!n) co_return;
        wanted = std::min(wanted, static_cast<std::size_t>(*n));
    }
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    for (auto it = log.rbegin(); it != log.rend() && lines.size() < wanted; ++it) {
        std::string fields = stepFields(*it);
        if (bytes + fields.size() + 1 > kStepLogAnswerBytes) break;
        bytes += fields.size() + 1;
        lines.push_back(std::move(fields));
    }
    std::string text = std::to_string(lines.size());
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) text += "," + *it;
    respond(c, std::move(text));
}

asio::awaitable<void> CommandSet::clearStepLog(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c)) in->sweep().clearStepLog();
}

asio::awaitable<void> CommandSet::queryStepLogCount(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    if (instrument::UnitService* in = instrument(c))
        respond(c, std::to_string(in->sweep().stepLog().size()));
}

// ---- output and the unit's state ----

asio::awaitable<void> CommandSet::setOutput(Call& c) {
    if (!arity(c, 1, 1)) co_return;
    instrument::UnitService* in = instrument(c);
    const auto on = boolean(c, c.parameter(0));
    if (in && on) co_await tell(c, *in, unit::outputCommand(*on));
}

asio::awaitable<void> CommandSet::queryOutput(Call& c) {
    if (!arity(c, 0, 0)) co_return;
    instrument::UnitService* in = instrument(c);
    if (!in) co_return;
    const auto state = co_await ask(c, *in, unit::readCommand(unit::Location::PowerState));
    if (!state) co_return;
    const std::string word = upperCase(unit::trimmedReply(*state));
    if (word != "ON" && word != "OFF") {
        c.state().fail(instrument::error::kDataCorrupt, "power state " + printable(*state));
        co_return;
    }
    respond(c, word == "ON" ? "1" : "0");
}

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
    const auto mode = co_await ask(c, *in, unit::readCommand(unit::Location::Reference));
    if (!mode) co_return;
    // "Ext" and "ExtXtal" both lock to an outside reference; "Int" to the unit's own.
    const unit::ReferenceMode reference = unit::referenceModeFromText(*mode);
    if (reference == unit::ReferenceMode::Unknown) {
        c.state().fail(instrument::error::kDataCorrupt, "reference mode " + printable(*mode));
        co_return;
    }
    const bool external =
        reference == unit::ReferenceMode::External || reference == unit::ReferenceMode::ExtXtal;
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

}  // namespace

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

// ---- units and the system ----

namespace {

std::string unitName(const instrument::UnitIdentity& identity) {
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
