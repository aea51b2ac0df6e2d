#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/sweptunits.h"
#include "cli/unitsession.h"
#include "core/eventpump.h"
#include "usb/hidplatform.h"

namespace sweep {
class SweepPlan;
struct ListLoad;
}  // namespace sweep
namespace unit {
struct UnitReport;
}

namespace cli {

// What the tool needs of the process around it; main() gives the real ones, tests their own.
struct Environment {
    std::ostream& out;
    std::ostream& err;
    bool outIsTerminal = false;
    bool errIsTerminal = false;
    // The units: simulated demo units (with the faults of --simulate-faults) when
    // options.simulate > 0, the real HID bus otherwise. May throw a ToolError.
    std::function<std::unique_ptr<usb::HidPlatform>(const Options& options)> makePlatform;
    core::EventPump& pump;
    std::function<bool()> interrupted;  // Ctrl+C arrived
    std::string version;
    // `quor serve`: runs the instrument server; empty where this build has none.
    std::function<int(const Options&, const std::vector<std::string>& words)> serve;
    // The QUOR_TRACE environment variable: the wire trace's file when --trace names none.
    std::optional<std::string> traceVariable;
    // The time of day, for monitor's rows.
    std::function<std::chrono::system_clock::time_point()> wallClock = [] {
        return std::chrono::system_clock::now();
    };
    // Standard input, for `sweep --step-on-stdin`; none where the process gives none.
    std::istream* in = nullptr;
};

// quor: the subcommands over the instrument library. Returns the exit code; every failure is one
// line on err, "quor: " and what failed.
int runTool(const std::vector<std::string>& words, Environment& env);

// The --help text.
std::string usageText();
// A subcommand's own --help text; nullopt for a name that is none (serve has its own).
std::optional<std::string> subcommandUsage(const std::string& subcommand);

// One run of the tool.
class Tool {
  public:
    Tool(Environment& env, Options options) : m_env(env), m_options(std::move(options)) {}
    int run();

  private:
    void checkOptions() const;
    void checkArgumentCount(std::size_t most) const;
    UnitSession& session();
    UnitSession& chosenUnit();
    usb::HidPlatform& tracedPlatform();

    int list();
    int info();
    int send();
    int frequency();
    int level();
    // Sends a setting command; the unit's ERR is a failure (exit 1) naming the command.
    void tellUnit(UnitSession& s, const std::string& command);
    int output();
    int selfTest();
    int novo();
    int monitor();
    int sweep();

    struct SweepUnitFacts;
    struct SweepList;
    void checkCommandsFit(const sweep::SweepPlan& plan, double offsetMhz) const;
    void checkListInRange(const SweepList& list, const SweepUnitFacts& unit);
    void checkLinearInRange(const sweep::SweepPlan& plan, const SweepUnitFacts& unit);
    void checkListLevels(const SweepList& list, const SweepUnitFacts& unit);
    std::optional<SweepList> readSweepList(bool dwellGiven);
    std::vector<SweepUnitFacts> sweptUnitFacts(bool levels);
    int sweepOnLines(sweep::SweepPlan plan, SweptUnits& units);
    std::unique_ptr<std::ofstream> openStepLog(bool several);
    static std::string leftAtText(const std::optional<double>& lastSent, const SweptUnits& units);
    void printInfoTable(const unit::UnitReport& report);
    void printInfoJson(const unit::UnitReport& report);
    std::optional<double> numberArgument(std::size_t index, const std::string& what) const;
    std::string text(const std::string& bytes) const;  // a unit's bytes, for a line
    std::string name(const std::string& path) const;   // a path or file name, for a line
    void line(const std::string& text);
    int printNumberAt(UnitSession& s, unit::Location location);

    Environment& m_env;
    Options m_options;
    std::unique_ptr<usb::HidPlatform> m_platform;
    std::unique_ptr<usb::HidPlatform> m_tracing;  // around m_platform when tracing
    std::unique_ptr<UnitSession> m_session;
};

}  // namespace cli
