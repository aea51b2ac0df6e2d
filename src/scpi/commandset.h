#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "instrument/settingrules.h"
#include "instrument/unitservice.h"
#include "scpi/commandtree.h"
#include "scpi/connectionstate.h"
#include "scpi/message.h"

namespace scpi {

// Which commands a server on a shared network answers (`quor serve --no-raw`, `--read-only`).
struct CommandAccess {
    bool raw = true;      // DIAGnostic:RAW and its query: any unit command
    bool changes = true;  // commands that change a unit, its sweep or its settings
};

// The instrument's commands: the IEEE 488.2 common commands and the SCPI tree over the units'
// command language. Runs one program message unit of one connection; the answers of queries
// are added to `responses`, errors go to the queue of the unit the connection addresses.
class CommandSet {
  public:
    // `adoptUnits` brings `instruments` up to the link's latest discovery; it runs before each
    // command, so a unit found again is served at once.
    CommandSet(std::vector<std::unique_ptr<instrument::UnitService>>& instruments,
               instrument::LinkThread& link, std::function<void()> adoptUnits);

    void restrict(CommandAccess access) { m_access = access; }

    asio::awaitable<void> execute(std::shared_ptr<ConnectionState> connection,
                                  const ProgramUnit& unit, std::vector<std::string>& responses);
    // A line's syntax fault: queued where the connection's errors go; a query in error answers
    // as any failed query does.
    void reportParseError(ConnectionState& connection, const ParseError& fault,
                          std::vector<std::string>& responses);

    // Answer of a numeric query whose value cannot be had (SCPI's "not a number").
    static constexpr const char* kNotANumber = "9.91E37";
    // INSTrument:REFResh looks for units at most this often.
    static constexpr std::chrono::seconds kRefreshInterval{1};

  private:
    // What a setting's parameter is and how its answer is written: Hz, seconds, dBm, a count,
    // ON/OFF (1/0).
    enum class Quantity { Frequency, Time, Level, Plain, Switch };
    // A numeric setting's limits and its value after *RST, which MIN, MAX and DEF stand for:
    // the rules' own.
    using Range = instrument::Limits;
    // The numeric settings that take MIN, MAX and DEF and answer them as queries: the
    // instrument's own, whose rules say their limits.
    using Setting = instrument::Setting;
    // What a command may do on a shared network.
    enum class Access { Reads, Changes, Raw };
    struct SettingBinding;
    struct RegisterBinding;
    struct Call {
        std::shared_ptr<ConnectionState> connection;
        const ProgramUnit& unit;
        const std::vector<int>& suffixes;
        std::vector<std::string>& responses;
        const SettingBinding* binding = nullptr;     // the setting a setting's header names
        const RegisterBinding* registers = nullptr;  // the register set a STATus header names
        ConnectionState& state() { return *connection; }
        const Parameter& parameter(std::size_t k) const { return unit.parameters[k]; }
    };
    using Handler = asio::awaitable<void> (CommandSet::*)(Call&);
    struct Command {
        std::string pattern;
        Handler handler;
        Access access = Access::Reads;
        int maxSuffix = 1;  // the highest numeric suffix its "#" nodes take
        const SettingBinding* setting = nullptr;
        const RegisterBinding* registers = nullptr;
    };
    // One setting as SCPI binds it: the headers that name it, its rule (limits, MIN/MAX/DEF,
    // what a running sweep does to it), its quantity, and how a value is applied to the unit's
    // service and read from it.
    using Apply = asio::awaitable<void> (CommandSet::*)(Call&, instrument::UnitService&, double);
    using Read = asio::awaitable<std::optional<double>> (CommandSet::*)(Call&,
                                                                        instrument::UnitService&);
    struct SettingBinding {
        std::vector<const char*> headers;
        Setting setting;
        Quantity quantity;
        Apply apply;
        Read read;
    };
    // A SCPI register set under STATus: its path, its registers, and how its condition is
    // read now (nothing, and an error, when the unit cannot say).
    using Condition = asio::awaitable<std::optional<std::uint16_t>> (CommandSet::*)(
        Call&, instrument::UnitService&);
    struct RegisterBinding {
        const char* path;
        instrument::EventRegister& (instrument::StatusRegisters::*registers)();
        Condition condition;
    };
    static const std::vector<RegisterBinding>& registerBindings();
    static const RegisterBinding& operationSet();
    // A register set's transition filters on one unit: which rising and which falling condition
    // bits latch in its event register (SCPI's PTRansition and NTRansition; after STAT:PRES
    // every rise and no fall).
    struct Transitions {
        std::uint64_t entry = 0;  // of the unit they were set for
        std::uint16_t positive = 0x7FFF;
        std::uint16_t negative = 0;
    };
    // The common commands and subsystems, then each register set's and each setting's headers.
    static const std::vector<Command>& commands();
    static const std::vector<SettingBinding>& settingBindings();

    // Points the connection's errors and status at the unit it has selected.
    void address(ConnectionState& connection);
    // Helpers shared by the handlers; each reports its own error and returns nothing on one.
    bool arity(Call& c, std::size_t min, std::size_t max);
    instrument::UnitService* instrument(Call& c);
    // The selected unit's instrument, or nullptr without an error.
    instrument::UnitService* addressed(Call& c);
    // The instrument, unless its sweep is running: a setting the sweep would overwrite or
    // ignore is refused (-221) rather than taken and lost.
    instrument::UnitService* idleInstrument(Call& c);
    // `item` names which of several numbers a refusal is about ("list point 3").
    std::optional<double> number(Call& c, const Parameter& p, Quantity q, Range range,
                                 std::string_view item = {});
    std::optional<bool> boolean(Call& c, const Parameter& p);
    std::optional<int> index(Call& c, const Parameter& p, int min, int max, int def = 0);
    asio::awaitable<std::optional<std::string>> ask(Call& c, instrument::UnitService& in,
                                                    std::string command);
    asio::awaitable<bool> tell(Call& c, instrument::UnitService& in, std::string command);
    asio::awaitable<std::optional<instrument::UnitLimits>> limits(Call& c,
                                                                  instrument::UnitService& in);
    asio::awaitable<std::optional<Range>> rangeOf(Call& c, instrument::UnitService& in,
                                                  Setting setting);
    // The unit's facts when it has the level control option; -241 without it.
    asio::awaitable<std::optional<instrument::UnitFacts>> levelFacts(Call& c,
                                                                     instrument::UnitService& in);
    // A reading's value; its fault, when it has one, queued where the connection's errors go.
    template <typename T>
    static std::optional<T> valueOf(Call& c, instrument::Reading<T> reading) {
        if (reading.fault) fail(c, *reading.fault);
        return std::move(reading.value);
    }
    static void fail(Call& c, const instrument::ReadFault& fault);
    asio::awaitable<std::optional<double>> readNumber(Call& c, instrument::UnitService& in,
                                                      std::string command);
    asio::awaitable<void> answerNumber(Call& c, instrument::UnitService& in, std::string command);
    static std::string shownAs(Quantity quantity, double value);
    asio::awaitable<void> startSweep(Call& c, instrument::UnitService& in);
    bool offsetPointsFit(Call& c, const instrument::UnitLimits& range, double offset,
                         const std::vector<double>& points, bool numbered);
    // LIST:DWELl and LIST:POWer: each value checked by the instrument's rules.
    asio::awaitable<void> setPointValues(Call& c, Setting setting);
    // What the rules of `setting` need to know of the unit, as its service has it: nothing for
    // the dwell, the level control's facts for the level, Fmin and Fmax for the rest; nothing
    // (and an error) when the unit cannot say.
    asio::awaitable<std::optional<instrument::UnitFacts>> factsFor(Call& c,
                                                                   instrument::UnitService& in,
                                                                   Setting setting);
    asio::awaitable<std::optional<std::uint16_t>> operationCondition(Call& c,
                                                                     instrument::UnitService& in);
    asio::awaitable<std::optional<std::uint16_t>> questionableCondition(
        Call& c, instrument::UnitService& in);
    static void respond(Call& c, std::string text);

    // IEEE 488.2 common commands.
    asio::awaitable<void> identify(Call& c);
    asio::awaitable<void> queryOptions(Call& c);
    asio::awaitable<void> reset(Call& c);
    asio::awaitable<void> clearStatus(Call& c);
    asio::awaitable<void> setEventEnable(Call& c);
    asio::awaitable<void> queryEventEnable(Call& c);
    asio::awaitable<void> queryEventStatus(Call& c);
    asio::awaitable<void> setServiceRequestEnable(Call& c);
    asio::awaitable<void> queryServiceRequestEnable(Call& c);
    asio::awaitable<void> queryStatusByte(Call& c);
    asio::awaitable<void> operationComplete(Call& c);
    asio::awaitable<void> queryOperationComplete(Call& c);
    asio::awaitable<void> waitToContinue(Call& c);
    asio::awaitable<void> selfTest(Call& c);
    asio::awaitable<void> trigger(Call& c);
    asio::awaitable<void> saveSetting(Call& c);
    asio::awaitable<void> recallSetting(Call& c);
    // The settings: one set and one query, each bound to its setting by the table.
    asio::awaitable<void> setSetting(Call& c);
    asio::awaitable<void> querySetting(Call& c);
    static std::pair<double, double> sweepEnds(instrument::UnitService& in,
                                               const instrument::UnitLimits& range);
    static std::pair<double, double> knownSweepEnds(instrument::UnitService& in);
    asio::awaitable<std::optional<std::pair<double, double>>> readSweepEnds(
        Call& c, instrument::UnitService& in);
    asio::awaitable<void> applyFrequency(Call& c, instrument::UnitService& in, double mhz);
    asio::awaitable<std::optional<double>> readFrequency(Call& c, instrument::UnitService& in);
    asio::awaitable<void> applyStart(Call& c, instrument::UnitService& in, double mhz);
    asio::awaitable<std::optional<double>> readStart(Call& c, instrument::UnitService& in);
    asio::awaitable<void> applyStop(Call& c, instrument::UnitService& in, double mhz);
    asio::awaitable<std::optional<double>> readStop(Call& c, instrument::UnitService& in);
    asio::awaitable<void> applyCenter(Call& c, instrument::UnitService& in, double mhz);
    asio::awaitable<std::optional<double>> readCenter(Call& c, instrument::UnitService& in);
    asio::awaitable<void> applySpan(Call& c, instrument::UnitService& in, double mhz);
    asio::awaitable<std::optional<double>> readSpan(Call& c, instrument::UnitService& in);
    asio::awaitable<void> applyStep(Call& c, instrument::UnitService& in, double mhz);
    asio::awaitable<std::optional<double>> readStep(Call& c, instrument::UnitService& in);
    asio::awaitable<void> applyPoints(Call& c, instrument::UnitService& in, double points);
    asio::awaitable<std::optional<double>> readPoints(Call& c, instrument::UnitService& in);
    asio::awaitable<void> applyDwell(Call& c, instrument::UnitService& in, double seconds);
    asio::awaitable<std::optional<double>> readDwell(Call& c, instrument::UnitService& in);
    asio::awaitable<void> applySweepOffset(Call& c, instrument::UnitService& in, double mhz);
    asio::awaitable<std::optional<double>> readSweepOffset(Call& c, instrument::UnitService& in);
    asio::awaitable<void> applyLevel(Call& c, instrument::UnitService& in, double dbm);
    asio::awaitable<std::optional<double>> readLevel(Call& c, instrument::UnitService& in);
    asio::awaitable<void> applyOutput(Call& c, instrument::UnitService& in, double on);
    asio::awaitable<std::optional<double>> readOutput(Call& c, instrument::UnitService& in);
    // The offset SWE:OFFS gave the unit's sweep points (0 until set, and after *RST).
    double sweepOffset(const instrument::UnitService& in) const;
    // Sweep, list and initiation.
    asio::awaitable<void> setMode(Call& c);
    asio::awaitable<void> queryMode(Call& c);
    asio::awaitable<void> setList(Call& c);
    asio::awaitable<void> queryList(Call& c);
    asio::awaitable<void> queryListPoints(Call& c);
    asio::awaitable<void> setListDwell(Call& c) { return setPointValues(c, Setting::Dwell); }
    asio::awaitable<void> queryListDwell(Call& c);
    asio::awaitable<void> queryListDwellPoints(Call& c);
    asio::awaitable<void> setListLevel(Call& c) { return setPointValues(c, Setting::Level); }
    asio::awaitable<void> queryListLevel(Call& c);
    asio::awaitable<void> queryListLevelPoints(Call& c);
    asio::awaitable<void> setListType(Call& c);
    asio::awaitable<void> queryListType(Call& c);
    asio::awaitable<void> setTriggerGroup(Call& c);
    asio::awaitable<void> queryTriggerGroup(Call& c);
    static std::string unitList(const std::vector<int>& units);
    asio::awaitable<void> setTriggerSource(Call& c);
    asio::awaitable<void> queryTriggerSource(Call& c);
    asio::awaitable<void> queryStepLog(Call& c);
    asio::awaitable<void> clearStepLog(Call& c);
    asio::awaitable<void> queryStepLogCount(Call& c);
    asio::awaitable<void> initiate(Call& c);
    asio::awaitable<void> setContinuous(Call& c);
    asio::awaitable<void> queryContinuous(Call& c);
    asio::awaitable<void> abort(Call& c);
    // Level, output and the unit's state.
    asio::awaitable<void> preset(Call& c);
    asio::awaitable<void> queryReferenceSource(Call& c);
    asio::awaitable<void> queryTemperature(Call& c);
    asio::awaitable<void> queryVoltage(Call& c);
    asio::awaitable<void> sendRaw(Call& c);
    asio::awaitable<void> queryRaw(Call& c);
    // The STATus subsystem.
    Transitions& transitionsOf(const instrument::UnitService& in, const RegisterBinding& set);
    // `status`: the registers the connection reads, the unit's unless it keeps its own.
    void latch(instrument::InstrumentStatus& status, const instrument::UnitService& in,
               const RegisterBinding& set, std::uint16_t condition);
    asio::awaitable<std::optional<std::uint16_t>> readCondition(Call& c,
                                                                instrument::UnitService& in);
    asio::awaitable<void> setTransitions(Call& c, std::uint16_t Transitions::*filter);
    asio::awaitable<void> queryTransitions(Call& c, std::uint16_t Transitions::*filter);
    asio::awaitable<void> setPositiveTransitions(Call& c) {
        return setTransitions(c, &Transitions::positive);
    }
    asio::awaitable<void> queryPositiveTransitions(Call& c) {
        return queryTransitions(c, &Transitions::positive);
    }
    asio::awaitable<void> setNegativeTransitions(Call& c) {
        return setTransitions(c, &Transitions::negative);
    }
    asio::awaitable<void> queryNegativeTransitions(Call& c) {
        return queryTransitions(c, &Transitions::negative);
    }
    asio::awaitable<void> queryRegisterEvent(Call& c);
    asio::awaitable<void> queryRegisterCondition(Call& c);
    asio::awaitable<void> setRegisterEnable(Call& c);
    asio::awaitable<void> queryRegisterEnable(Call& c);
    asio::awaitable<void> presetStatus(Call& c);
    // Units and the system.
    asio::awaitable<void> queryCatalog(Call& c);
    asio::awaitable<void> queryCatalogFull(Call& c);
    asio::awaitable<void> refreshUnits(Call& c);
    asio::awaitable<void> selectUnit(Call& c);
    asio::awaitable<void> querySelectedUnit(Call& c);
    asio::awaitable<void> selectUnitNumber(Call& c);
    asio::awaitable<void> querySelectedUnitNumber(Call& c);
    asio::awaitable<void> queryNextError(Call& c);
    asio::awaitable<void> queryAllErrors(Call& c);
    asio::awaitable<void> queryErrorCount(Call& c);
    asio::awaitable<void> queryVersion(Call& c);

    std::vector<std::unique_ptr<instrument::UnitService>>& m_instruments;
    instrument::LinkThread& m_link;
    std::function<void()> m_adoptUnits;
    CommandTree m_tree;
    CommandAccess m_access;
    std::chrono::steady_clock::time_point m_nextRefresh{};
    // The refresh that waits for its turn now, which every refresh asked meanwhile waits for.
    struct PendingRefresh;
    std::shared_ptr<PendingRefresh> m_pendingRefresh;
    // Each unit's sweep offset, with the entry of the unit it was set for.
    struct SweepOffset {
        std::uint64_t entry = 0;
        double mhz = 0.0;
    };
    std::map<int, SweepOffset> m_sweepOffsets;
    std::map<std::pair<int, const RegisterBinding*>, Transitions> m_transitions;
};

}  // namespace scpi
