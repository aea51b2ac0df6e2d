#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scpi/commandtree.h"
#include "scpi/connectionstate.h"
#include "scpi/instrument.h"
#include "scpi/message.h"

namespace scpi {

// The instrument's commands: the IEEE 488.2 common commands and the SCPI tree over the units'
// command language. Runs one program message unit of one connection; the answers of queries
// are added to `responses`, errors go to the connection's queue.
class CommandSet {
  public:
    // `adoptUnits` brings `instruments` up to the bus's latest discovery; it runs before each
    // command, so a unit found again is served at once.
    CommandSet(std::vector<std::unique_ptr<Instrument>>& instruments, UnitBus& bus,
               std::function<void()> adoptUnits);

    asio::awaitable<void> execute(std::shared_ptr<ConnectionState> connection,
                                  const ProgramUnit& unit, std::vector<std::string>& responses);

    // Answer of a numeric query whose value cannot be had (SCPI's "not a number").
    static constexpr const char* kNotANumber = "9.91E37";

  private:
    enum class Quantity { Frequency, Time, Level, Plain };
    struct Range {
        double min = 0.0;
        double max = 0.0;
    };
    struct Call {
        std::shared_ptr<ConnectionState> connection;
        const ProgramUnit& unit;
        const std::vector<int>& suffixes;
        std::vector<std::string>& responses;
        ConnectionState& state() { return *connection; }
        const Parameter& parameter(std::size_t k) const { return unit.parameters[k]; }
    };
    using Handler = asio::awaitable<void> (CommandSet::*)(Call&);
    struct Command {
        const char* pattern;
        Handler handler;
        int maxSuffix = 1;  // the highest numeric suffix its "#" nodes take
    };
    static const std::vector<Command>& commands();

    // Helpers shared by the handlers; each reports its own error and returns nothing on one.
    bool arity(Call& c, std::size_t min, std::size_t max);
    Instrument* instrument(Call& c);
    std::optional<double> number(Call& c, const Parameter& p, Quantity q, Range range);
    std::optional<bool> boolean(Call& c, const Parameter& p);
    std::optional<int> index(Call& c, const Parameter& p, int min, int max);
    asio::awaitable<std::optional<std::string>> ask(Call& c, Instrument& in, std::string command);
    asio::awaitable<bool> tell(Call& c, Instrument& in, std::string command);
    asio::awaitable<std::optional<UnitLimits>> limits(Call& c, Instrument& in);
    asio::awaitable<std::optional<double>> frequencyInRange(Call& c, Instrument& in,
                                                            const Parameter& p);
    asio::awaitable<void> setSweepEdge(Call& c, std::optional<double> SweepSettings::*edge);
    asio::awaitable<void> querySweepEdge(Call& c, std::optional<double> SweepSettings::*edge,
                                         double UnitLimits::*unset);
    asio::awaitable<bool> hasLevelOption(Call& c, Instrument& in);
    asio::awaitable<void> answerNumber(Call& c, Instrument& in, std::string command);
    asio::awaitable<void> startSweep(Call& c, Instrument& in);
    static void respond(Call& c, std::string text);

    // IEEE 488.2 common commands.
    asio::awaitable<void> identify(Call& c);
    asio::awaitable<void> resetAll(Call& c);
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
    asio::awaitable<void> saveSetting(Call& c);
    asio::awaitable<void> recallSetting(Call& c);
    // Frequency, sweep and list.
    asio::awaitable<void> setFrequency(Call& c);
    asio::awaitable<void> queryFrequency(Call& c);
    asio::awaitable<void> setStart(Call& c);
    asio::awaitable<void> queryStart(Call& c);
    asio::awaitable<void> setStop(Call& c);
    asio::awaitable<void> queryStop(Call& c);
    asio::awaitable<void> setStep(Call& c);
    asio::awaitable<void> queryStep(Call& c);
    asio::awaitable<void> setDwell(Call& c);
    asio::awaitable<void> queryDwell(Call& c);
    asio::awaitable<void> setMode(Call& c);
    asio::awaitable<void> queryMode(Call& c);
    asio::awaitable<void> setList(Call& c);
    asio::awaitable<void> queryList(Call& c);
    asio::awaitable<void> queryListPoints(Call& c);
    asio::awaitable<void> initiate(Call& c);
    asio::awaitable<void> setContinuous(Call& c);
    asio::awaitable<void> queryContinuous(Call& c);
    asio::awaitable<void> abort(Call& c);
    // Level, output and the unit's state.
    asio::awaitable<void> setLevel(Call& c);
    asio::awaitable<void> queryLevel(Call& c);
    asio::awaitable<void> setOutput(Call& c);
    asio::awaitable<void> queryOutput(Call& c);
    asio::awaitable<void> preset(Call& c);
    asio::awaitable<void> queryReferenceSource(Call& c);
    asio::awaitable<void> queryQuestionableCondition(Call& c);
    asio::awaitable<void> queryTemperature(Call& c);
    asio::awaitable<void> queryVoltage(Call& c);
    asio::awaitable<void> sendRaw(Call& c);
    asio::awaitable<void> queryRaw(Call& c);
    // Units and the system.
    asio::awaitable<void> queryCatalog(Call& c);
    asio::awaitable<void> queryCatalogFull(Call& c);
    asio::awaitable<void> refreshUnits(Call& c);
    asio::awaitable<void> selectUnit(Call& c);
    asio::awaitable<void> querySelectedUnit(Call& c);
    asio::awaitable<void> selectUnitNumber(Call& c);
    asio::awaitable<void> querySelectedUnitNumber(Call& c);
    asio::awaitable<void> queryNextError(Call& c);
    asio::awaitable<void> queryErrorCount(Call& c);
    asio::awaitable<void> queryVersion(Call& c);

    std::vector<std::unique_ptr<Instrument>>& m_instruments;
    UnitBus& m_bus;
    std::function<void()> m_adoptUnits;
    CommandTree m_tree;
};

}  // namespace scpi
