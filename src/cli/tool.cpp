/*
 * Carries one quor command line from its words to an exit code. runTool looks for serve in the raw
 * words first; otherwise it parses the options, answers --help and --version, and hands the rest
 * to a Tool. Tool::run checks the options against a table and calls the subcommand's handler,
 * which checks the form of its arguments before it asks for a unit, then queries the unit and
 * prints to env.out. Failures travel up as ToolError, and runTool turns them into a message on
 * env.err and the exit code. A new subcommand needs an entry in subcommandOptions, in
 * subcommandHelp and in run()'s handler map.
 */
#include "cli/tool.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <set>

#include "cli/textout.h"
#include "cli/toolerror.h"
#include "core/logsetup.h"
#include "instrument/settingrules.h"
#include "unit/commands.h"
#include "unit/numbers.h"
#include "unit/synthesizer.h"
#include "unit/unitreport.h"
#include "usb/tracefile.h"
#include "usb/tracingplatform.h"

namespace cli {

namespace {

// The options each subcommand takes besides --unit, --simulate, --help and --version.
const std::map<std::string, std::set<std::string>>& subcommandOptions() {
    // Each key here must also be a key of kHandlers in run(), which looks the name up with at()
    // once checkOptions has found it in this table. An empty set still matters: it makes the
    // subcommand known while allowing it the global options only.
    static const std::map<std::string, std::set<std::string>> kOptions = {
        {"list", {"--json"}},
        {"info", {"--json"}},
        {"send", {}},
        {"freq", {}},
        {"level", {}},
        {"output", {}},
        {"selftest", {}},
        {"novo", {"--csv"}},
        {"monitor", {"--interval", "--csv"}},
        {"sweep",
         {"--start", "--stop", "--step", "--dwell", "--repeat", "--continuous", "--list", "--log",
          "--offset", "--step-on-stdin"}},
    };
    return kOptions;
}

// These pass checkOptions for each subcommand in the table, so an option listed here must not be
// repeated in subcommandOptions.
const std::set<std::string> kGlobalOptions = {
    "--unit", "--simulate", "--simulate-faults", "--trace", "--log-level", "--help", "--version"};

// Finds out whether the first word that is neither an option nor an option's value is serve. It
// works on the raw words because the server gets them unparsed. "--unit 2 serve" is true: --unit
// and its 2 are skipped. "send serve" is false, since send comes first and serve is then just an
// argument.
bool isServe(const std::vector<std::string>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // After "--" nothing is an option any more, so the very next word is the subcommand. The
        // size test covers a "--" that ends the line.
        if (w == "--") return i + 1 < words.size() && words[i + 1] == "serve";
        // These options take their value from the next word, which must be skipped too, or
        // "--trace serve" would be read as the subcommand. A new global option with a separate
        // value has to be added here.
        if (w == "--unit" || w == "--trace" || w == "--log-level" || w == "--simulate-faults") {
            ++i;
            continue;
        }
        // Options with no separate value are one word, and so are forms such as --simulate=3 that
        // carry the value after an equals sign.
        if (w.starts_with("-")) continue;
        return w == "serve";
    }
    // Reached when the line is empty or holds options only, as in "quor --help".
    return false;
}

// One subcommand's line in the help: its synopsis, what it does, and the text its own --help
// adds below its usage line.
struct SubcommandHelp {
    // Compared exactly with the subcommand typed, so it must be spelled as in subcommandOptions.
    std::string name;
    // One entry per form of the command. At least one is needed, because subcommandLines calls
    // back() on it.
    std::vector<std::string> synopses;
    // Lines for the right-hand column of the general help, already broken to width. At least one
    // is needed, because subcommandLines may call front() on it.
    std::vector<std::string> summary;
    // Must end in a newline: subcommandUsage appends its OPTIONS line directly after it.
    std::string details;
};

// Feeds both the general help and each subcommand's own --help, in the order the general help
// shows. serve has no entry; usageText writes its line itself, and runTool sends serve elsewhere
// before any lookup here.
const std::vector<SubcommandHelp>& subcommandHelp() {
    static const std::vector<SubcommandHelp> kHelp = {
        {"list",
         {"list [--json]"},
         {"the units found: number, model, serial, device path"},
         "Lists the units found, in discovery order, with the numbers --unit takes.\n"
         "  --json   one JSON array of objects\n"
         "With no unit attached it says \"no unit found; check the unit's USB cable and power\"\n"
         "on standard error and exits with status 1.\n"},
        {"info",
         {"info [--json]"},
         {"the unit's identity, limits, reference, levels, lock",
          "state, firmware, health, temperature and frequency"},
         "Reads the unit's information, as a table or with --json as one JSON object.\n"
         "  --json   one object; its \"text\" member keeps each reply as the unit sent it\n"
         "Two readings of the NOVO lock, which may disagree: novo_location_11 is the text\n"
         "memory location 11 holds (\"Locked\" or \"Unlocked\"), lock.novo_status_bit_d7 is\n"
         "bit D7 of the status byte the unit reports now (novo loc. 11 and novo bit D7 in\n"
         "the table). Their former names novo_state and lock.novo_locked are kept for this\n"
         "release.\n"},
        {"send",
         {"send TEXT..."},
         {"send each TEXT as one command, print each reply"},
         "Sends each TEXT (at most 16 characters, the unit's limit) as one command and prints\n"
         "each reply on a line. A unit that answers ERR refused the command: its reply is\n"
         "printed, the commands after it are not sent, and quor exits with status 1.\n"},
        {"freq",
         {"freq [MHZ]"},
         {"set the frequency, or print it"},
         "Sets the frequency in MHz, within the unit's Fmin to Fmax, or prints the unit's\n"
         "frequency.\n"},
        {"level",
         {"level [DBM]"},
         {"set the RF level (level option), or print it"},
         "Sets the RF level in dBm (the unit needs the level control option), or prints it.\n"},
        {"output",
         {"output [on|off]"},
         {"switch the output supplies, or print their state"},
         "Switches the unit's output supplies (POWERON, POWEROFF), or prints on or off.\n"},
        {"selftest",
         {"selftest"},
         {"run the self test, print its result"},
         "Runs the self test and prints the unit's answer; exit status 1 when the status byte\n"
         "says it failed.\n"},
        {"novo",
         {"novo [FROM [TO]] [--csv]"},
         {"read memory locations (default 0 to 60)"},
         "Reads memory locations FROM to TO (0 to 2047; default 0 to 60, FROM alone reads one).\n"
         "  --csv    the columns location and data\n"},
        {"monitor",
         {"monitor [--interval S] [--csv]"},
         {"temperature, lock state and frequency until Ctrl+C"},
         "Samples temperature, status byte and frequency every S seconds (0.05 to 86400,\n"
         "default 1) until Ctrl+C. Each row gives the seconds since the start and the time of\n"
         "day in UTC (ISO 8601 with milliseconds), so the log lines up with other instruments'.\n"
         "  --interval S   seconds between samples\n"
         "  --csv          comma-separated rows with a header line\n"},
        {"sweep",
         {"sweep --start MHZ --stop MHZ --step MHZ --dwell MS [--repeat N | --continuous]",
          "sweep --list FILE [--dwell MS] [--repeat N | --continuous]",
          "sweep ... [--log FILE] [--step-on-stdin] [--unit N --offset MHZ ...]"},
         {"sweep linearly or through a list file; Ctrl+C ends the",
          "sweep at once and sends the current step again"},
         "Sweeps from Start towards Stop, down as well as up: --step is the step's size (not 0;\n"
         "its sign is ignored). Start and Stop are limited to the unit's Fmin and Fmax widened\n"
         "by 100 MHz. A list FILE holds frequencies in MHz, one a line or separated by commas,\n"
         "in UTF-8 or plain text; each must lie within the unit's Fmin to Fmax. The dwell is\n"
         "at least 1 ms, counted from the unit's reply. One pass unless --repeat N or\n"
         "--continuous. Ctrl+C ends the sweep at once and sends the current step's frequency\n"
         "again; a sweep that runs to its end leaves the unit at Start (after a list: at Fmin).\n"
         "A list FILE whose first line names the columns frequency_mhz and, if wanted, dwell_ms\n"
         "and level_dbm gives each point its own dwell and level (the level option needed).\n"
         "  --log FILE        a CSV row per step: index, pass, unit (several units only),\n"
         "                    frequency_mhz, level_dbm, sent_us, sent_utc, replied_us,\n"
         "                    replied_utc, dwell_asked_us, dwell_achieved_us, late\n"
         "  --step-on-stdin   one point per line of standard input, no dwell; each point's\n"
         "                    index, pass, frequency and times printed; the end of the input\n"
         "                    ends the sweep\n"
         "  --unit N --unit M several units step together, each at its --offset MHZ (one per\n"
         "                    --unit, in their order)\n"},
    };
    return kHelp;
}

// Counts from zero, so a summary beside a synopsis has 32 characters before it, the two of indent
// included.
constexpr std::size_t kSummaryColumn = 32;

// Lays the table out in two columns. "  list [--json]" is 15 characters, so 17 spaces follow
// before its summary. A synopsis that reaches the column stands alone and its whole summary goes
// below, indented by 32.
std::string subcommandLines() {
    std::string text;
    for (const SubcommandHelp& help : subcommandHelp()) {
        for (std::size_t i = 0; i < help.synopses.size(); ++i) {
            const std::string synopsis = "  " + help.synopses[i];
            const bool last = i + 1 == help.synopses.size();
            // Only the last synopsis can share its line with the summary. The size test also keeps
            // the subtraction below from wrapping round, as both sides are unsigned. The monitor
            // synopsis with its indent is exactly 32 characters and so takes a line of its own,
            // which leaves no summary touching it.
            if (!last || synopsis.size() >= kSummaryColumn) {
                text += synopsis + "\n";
                continue;
            }
            text += synopsis + std::string(kSummaryColumn - synopsis.size(), ' ') +
                    help.summary.front() + "\n";
        }
        const std::string& lastSynopsis = help.synopses.back();
        // Must agree with the test in the loop above: 0 when the last synopsis stood alone and no
        // summary line is out yet, 1 when the first one was printed beside it. The 2 is the
        // indent. For info (15 characters) it is 1, so only the second summary line is added here.
        const std::size_t fromSummary = 2 + lastSynopsis.size() >= kSummaryColumn ? 0 : 1;
        for (std::size_t i = fromSummary; i < help.summary.size(); ++i) {
            text += std::string(kSummaryColumn, ' ') + help.summary[i] + "\n";
        }
    }
    return text;
}

// The second line is indented by 12 to sit under the first option, after "Usage: " (7) and "quor "
// (5).
constexpr const char* kGlobalSynopsis =
    "quor [--unit N|SERIAL] [--simulate[=N] [--simulate-faults FILE]] [--trace FILE]\n"
    "            [--log-level LEVEL]";

}  // namespace

// Joins the fixed text with the generated subcommand lines. The serve line is spaced by hand to
// the same column, so a change of kSummaryColumn has to be made there as well.
std::string usageText() {
    return std::string("Usage: ") + kGlobalSynopsis +
           "\n            SUBCOMMAND [ARGUMENTS]\n"
           "Talks to QUOR/VELD synthesizer units on the USB bus.\n"
           "\n"
           "Subcommands (quor SUBCOMMAND --help tells more):\n" +
           subcommandLines() +
           "  serve [OPTIONS]               the SCPI instrument server (see quor serve --help)\n"
           "\n"
           "Options:\n"
           "  --unit N|SERIAL   the unit by number (as quor list shows) or serial number;\n"
           "                    default: the first unit\n"
           "  --simulate[=N]    N simulated units (default 2) instead of the USB bus; they start\n"
           "                    afresh each run and keep nothing (quor freq 4500.1 is forgotten\n"
           "                    by the next quor --simulate freq): quor serve --simulate keeps\n"
           "                    its simulated units' state for as long as it runs\n"
           "  --simulate-faults FILE\n"
           "                    give the simulated units the faults FILE lists, one a line:\n"
           "                    \"unit 1: unlock above 15000 MHz\", \"unit 2: silent after 30 s\n"
           "                    for 5 s\" (man quor); QUOR_SIMULATE_FAULTS=SCRIPT gives them\n"
           "                    from its text\n"
           "  --trace FILE      write a wire trace of every report to and from the units into\n"
           "                    FILE (for a bug report); QUOR_TRACE=FILE does the same\n"
           "  --log-level LEVEL log lines of error, warning, info (default) or debug and above\n"
           "                    on standard error; QUOR_LOG=AREA=LEVEL,... gives areas (usb,\n"
           "                    sweep, scpi, lan, web, sim, lpt) levels of their own,\n"
           "                    which the option leaves as they are\n"
           "  --help            show this text\n"
           "  --version         show the version\n"
           "\n"
           "Exit status: 0 done, 1 a unit or device failed (none found, busy, not answering, a\n"
           "command refused), 2 usage error (bad arguments, a list file that cannot be read).\n";
}

// Builds the help from the table entry: the synopses, the details, then the closing lines common
// to all entries. An unknown name gives nullopt, which runTool reports as a usage error.
std::optional<std::string> subcommandUsage(const std::string& subcommand) {
    for (const SubcommandHelp& help : subcommandHelp()) {
        if (help.name != subcommand) continue;
        std::string text;
        for (const std::string& synopsis : help.synopses) {
            // An empty text marks the first synopsis. Both prefixes have the same width, so the
            // three forms of sweep line up under one "Usage:".
            text += (text.empty() ? "Usage: quor [OPTIONS] " : "   or: quor [OPTIONS] ") +
                    synopsis + "\n";
        }
        return text + help.details +
               "OPTIONS: the global options of quor --help (--unit, --simulate, --trace).\n"
               "Exit status: 0 done, 1 a unit or device failed, 2 usage error.\n";
    }
    return std::nullopt;
}

// The order of the tests decides what wins: serve before parsing, then --help, then --version, and
// only then a real run. So "quor --help" works without a subcommand, and help beats version when
// both are given.
int runTool(const std::vector<std::string>& words, Environment& env) {
    try {
        if (isServe(words)) {
            // An empty std::function would throw bad_function_call if called, so its absence
            // becomes an ordinary unit failure with exit status 1.
            if (!env.serve) throw unitError("this build of quor has no instrument server");
            // The options are still at their defaults here; what the user typed reaches the server
            // only through words.
            return env.serve(Options{}, words);
        }
        Options options = Options::parse(words);
        if (options.help) {
            if (options.subcommand.empty()) {
                env.out << usageText();
                return kExitOk;
            }
            const auto usage = subcommandUsage(options.subcommand);
            if (!usage) throw usageError("unknown subcommand " + options.subcommand);
            env.out << *usage;
            return kExitOk;
        }
        if (options.version) {
            env.out << "quor " << env.version << '\n';
            return kExitOk;
        }
        // Comes after the help and version exits, so those print their text without logging having
        // been started.
        core::startLogging("quor", options.logLevel);
        return Tool(env, std::move(options)).run();
    } catch (const ToolError& error) {
        // The unit's bytes in a message are escaped where they were put in; this pass only
        // keeps anything else from driving the terminal, and leaves paths' backslashes alone.
        env.err << "quor: " << displayName(error.what(), env.errIsTerminal) << '\n';
        // The hint is for wrong usage only; after a unit failure the help text would not help.
        if (error.exitCode() == kExitUsage) env.err << "Try 'quor --help' for more information.\n";
        return error.exitCode();
    }
}

// Refuses an option the subcommand would otherwise silently ignore: "list --csv" fails because
// --csv is neither global nor in list's set. It also rejects unknown subcommands, which run()
// relies on.
void Tool::checkOptions() const {
    const auto& table = subcommandOptions();
    const auto allowed = table.find(m_options.subcommand);
    if (allowed == table.end()) throw usageError("unknown subcommand " + m_options.subcommand);
    for (const std::string& option : m_options.given) {
        if (!kGlobalOptions.contains(option) && !allowed->second.contains(option)) {
            throw usageError(option + " does not apply to " + m_options.subcommand);
        }
    }
}

// Names the first argument too many. For "level 5 6" most is 1 and there are two arguments, so
// arguments[1], the 6, is quoted; the size test guarantees that this index exists.
void Tool::checkArgumentCount(std::size_t most) const {
    if (m_options.arguments.size() > most) {
        throw usageError(
            m_options.subcommand + " takes " +
            (most == 0 ? std::string("no arguments") : "at most " + std::to_string(most)) +
            ", not \"" + text(m_options.arguments[most]) + "\"");
    }
}

int Tool::run() {
    if (m_options.subcommand.empty()) throw usageError("no subcommand given");
    checkOptions();
    using Handler = int (Tool::*)();
    static const std::map<std::string, Handler> kHandlers = {
        {"list", &Tool::list},         {"info", &Tool::info},   {"send", &Tool::send},
        {"freq", &Tool::frequency},    {"level", &Tool::level}, {"output", &Tool::output},
        {"selftest", &Tool::selfTest}, {"novo", &Tool::novo},   {"monitor", &Tool::monitor},
        {"sweep", &Tool::sweep},
    };
    // at() finds its key because checkOptions has just thrown for names outside subcommandOptions,
    // and both tables hold the same names.
    return (this->*kHandlers.at(m_options.subcommand))();
}

// Opens the platform on first use and keeps the session for the rest of the run. Usage errors
// found before the first call therefore never touch the bus. The session is built on a reference
// to the platform, so the members' order in the class matters: m_session is destroyed first, then
// m_tracing, then m_platform.
UnitSession& Tool::session() {
    if (!m_session) {
        m_platform = m_env.makePlatform(m_options);
        m_session = std::make_unique<UnitSession>(tracedPlatform());
    }
    return *m_session;
}

// The platform, behind a wire trace when one was asked for.
usb::HidPlatform& Tool::tracedPlatform() {
    // A null pointer stands for an unset QUOR_TRACE, which keeps it apart from a variable that is
    // set.
    const auto file = usb::chosenTraceFile(
        m_options.trace, m_env.traceVariable ? m_env.traceVariable->c_str() : nullptr);
    if (!file) return *m_platform;
    const std::string title =
        "quor " + m_env.version + (m_options.simulate > 0 ? " (simulated units)" : "");
    try {
        // The wrapper is built over *m_platform, so m_platform must already be set and must not be
        // replaced while m_tracing exists.
        m_tracing = usb::TracingPlatform::toFile(*m_platform, *file, title);
    } catch (const usb::TraceFileError& e) {
        // Becomes a ToolError so that runTool can report it; a trace file that cannot be used
        // counts as bad arguments, exit status 2.
        throw usageError(e.what());
    }
    return *m_tracing;
}

// The entry for subcommands that talk to one unit. list uses session() instead, because it goes
// through all the units.
UnitSession& Tool::chosenUnit() {
    UnitSession& s = session();
    s.choose(m_options.unit);
    return s;
}

// Also used for unit bytes inside error messages. An escape byte becomes \x1B here, and runTool's
// later displayName pass leaves that backslash alone; a second displayText would double it.
std::string Tool::text(const std::string& bytes) const {
    return displayText(bytes, m_env.outIsTerminal);
}

std::string Tool::name(const std::string& path) const {
    return displayName(path, m_env.outIsTerminal);
}

void Tool::line(const std::string& text) {
    m_env.out << text << '\n';
}

// Keeps two cases apart: a missing argument gives nullopt, which callers take as "print the value"
// or as a default, while a word that is no number throws.
std::optional<double> Tool::numberArgument(std::size_t index, const std::string& what) const {
    if (m_options.arguments.size() <= index) return std::nullopt;
    const std::string& word = m_options.arguments[index];
    const auto value = unit::strictNumber(word);
    if (!value) throw usageError(what + " wants a number, not \"" + text(word) + "\"");
    return value;
}

// A memory location as a number, or as the unit's text when it is none.
int Tool::printNumberAt(UnitSession& s, unit::Location location) {
    const std::string reply = s.read(location);
    const auto value = unit::strictNumber(reply);
    // Text that is no number is printed as it came, escaped, and still counts as success, since
    // the unit did answer.
    line(value ? unit::plainForm(*value) : text(reply));
    return kExitOk;
}

// Numbers the units from 1, the numbers --unit takes. Only free units are asked for model and
// serial; the others are listed with the reason they cannot be used, so one busy unit does not
// spoil the listing.
int Tool::list() {
    checkArgumentCount(0);
    UnitSession& s = session();
    if (s.units().empty()) {
        // With --json, standard output still gets a valid empty array before the failure is
        // reported.
        if (m_options.json) line("[]");
        s.failNoUnit();
    }
    // Simulated units answer as units do; only the listing says what they are.
    const bool simulated = m_options.simulate > 0;
    std::string json = "[";
    for (int k = 1; k <= static_cast<int>(s.units().size()); ++k) {
        const FoundUnit& unit = s.units()[static_cast<std::size_t>(k - 1)];
        std::string model, serial, note;
        if (unit.state == FoundUnit::State::Free) {
            // The reads below go through the session, so the unit has to be chosen first on each
            // turn of the loop.
            s.chooseNumber(k);
            model = s.read(unit::Location::Model);
            serial = s.read(unit::Location::Serial);
        } else {
            // Set only for units that are not free, so an empty note means below that model and
            // serial were read.
            note = unit.state == FoundUnit::State::Busy ? "in use by " + unit.holder
                                                        : "permission denied";
        }
        if (m_options.json) {
            if (k > 1) json += ",";
            json += "{\"unit\":" + std::to_string(k) + ",\"path\":" + jsonString(unit.path);
            if (unit.state == FoundUnit::State::Free) {
                json += ",\"model\":" + jsonString(model) + ",\"serial\":" + jsonString(serial);
            } else {
                // Takes the place of model and serial, so a reader of the JSON can tell the two
                // kinds of entry apart by which members exist.
                json += ",\"unavailable\":" + jsonString(note);
            }
            if (simulated) json += ",\"simulated\":true";
            json += "}";
        } else if (note.empty()) {
            line(std::to_string(k) + "  " + text(model) + "  " + text(serial) + "  " +
                 name(unit.path) + (simulated ? "  (simulated)" : ""));
        } else {
            line(std::to_string(k) + "  (" + text(note) + ")  " + name(unit.path));
        }
    }
    if (m_options.json) line(json + "]");
    return kExitOk;
}

int Tool::info() {
    checkArgumentCount(0);
    UnitSession& s = chosenUnit();
    const unit::UnitReport report = unit::readUnitReport(s);
    // Tested before anything is printed, so incomplete information never appears as a full report.
    // The total is the sum of the three counts: 2 unanswered, 30 performed and 1 skipped read "2
    // of the 33 reads".
    if (report.unanswered > 0) {
        throw unitError(s.name() + " (" + name(s.current().path) + ") did not answer " +
                        std::to_string(report.unanswered) + " of the " +
                        std::to_string(report.unanswered + report.performed + report.skipped) +
                        " reads of its information");
    }
    if (m_options.json) {
        printInfoJson(report);
    } else {
        printInfoTable(report);
    }
    return kExitOk;
}

int Tool::send() {
    if (m_options.arguments.empty()) throw usageError("send needs at least one command");
    // The unit takes 16 characters; a longer command would be cut and another one act.
    for (const std::string& command : m_options.arguments) {
        // The whole list is checked before the unit is opened, so a long command at the end also
        // stops the shorter ones before it. Exactly 16 characters still pass.
        if (command.size() > unit::kMaxCommandLength) {
            throw usageError("the command \"" + text(command) + "\" has " +
                             std::to_string(command.size()) + " characters, more than the " +
                             std::to_string(unit::kMaxCommandLength) + " a unit takes");
        }
    }
    UnitSession& s = chosenUnit();
    for (const std::string& command : m_options.arguments) {
        const std::string reply = s.query(command);
        line(text(reply));
        // Tested after the reply is printed, so the refusal itself is on standard output. With A,
        // B and C where B is refused, two replies appear and C is not sent.
        if (unit::isRefusal(reply)) {
            throw unitError(s.name() + " refused \"" + text(command) + "\" (it answered " +
                            text(unit::trimmedReply(reply)) + ")");
        }
    }
    return kExitOk;
}

int Tool::frequency() {
    checkArgumentCount(1);
    // Parsed before the unit is opened. The later test asks whether a number was given, not what
    // it is, so "freq 0" is a request to set and goes on to the range check.
    const auto mhz = numberArgument(0, "freq");
    UnitSession& s = chosenUnit();
    if (!mhz) return printNumberAt(s, unit::Location::Frequency);
    const auto range = s.synthesizer().frequencyRange();
    if (!range) throw unitError(s.name() + " gives no frequency range (Fmin and Fmax)");
    instrument::UnitFacts facts;
    facts.fminMhz = range->fmin;
    facts.fmaxMhz = range->fmax;
    // An empty value means the setting rules did not accept the number for these limits.
    if (!instrument::check(instrument::Setting::Frequency, *mhz, facts, {}).value) {
        throw usageError(unit::plainForm(*mhz) + " MHz is outside " + s.name() + "'s range " +
                         unit::plainForm(range->fmin) + " to " + unit::plainForm(range->fmax) +
                         " MHz");
    }
    const std::string command = unit::frequencyCommand(*mhz);
    // An empty command is how frequencyCommand says the number does not fit; it must not be sent.
    if (command.empty()) {
        throw usageError(unit::plainForm(*mhz) +
                         " MHz does not fit the unit's 16-character set-frequency command");
    }
    tellUnit(s, command);
    return kExitOk;
}

// A setting the unit answers "ERR" to did not take effect: a failure, not a success.
void Tool::tellUnit(UnitSession& s, const std::string& command) {
    // Replies other than a refusal are dropped, so a setting that worked prints nothing.
    const std::string reply = s.query(command);
    if (unit::isRefusal(reply)) {
        throw unitError(s.name() + " refused " + text(command) + " (it answered ERR)");
    }
}

int Tool::level() {
    checkArgumentCount(1);
    const auto dbm = numberArgument(0, "level");
    UnitSession& s = chosenUnit();
    unit::Synthesizer& unit = s.synthesizer();
    // Without the option the level location holds no level the unit keeps (the window hides
    // it, the server answers -241): reading it is refused as setting it is.
    if (!unit.hasLevelOption()) throw unitError(s.name() + " has no level control option");
    if (!dbm) return printNumberAt(s, unit::Location::Level);
    const auto [lmin, lmax] = unit.levelRange();
    // The two limits are separate optionals, and both are dereferenced further down, so one alone
    // is not enough.
    if (!lmin || !lmax) throw unitError(s.name() + " gives no level limits (Lmin and Lmax)");
    const instrument::UnitFacts facts{0.0, 0.0, true, lmin, lmax};
    if (!instrument::check(instrument::Setting::Level, *dbm, facts, {}).value) {
        throw usageError(unit::plainForm(*dbm) + " dBm is outside " + s.name() + "'s level range " +
                         unit::plainForm(*lmin) + " to " + unit::plainForm(*lmax));
    }
    const std::string command = unit::levelCommand(*dbm);
    // Here the length is measured, where frequency() tests for an empty command. The message
    // quotes the word as typed, since its digits are what the user has to shorten.
    if (command.size() > unit::kMaxCommandLength) {
        throw usageError("the level " + text(m_options.arguments[0]) +
                         " has too many digits for the unit's 16-character command");
    }
    tellUnit(s, command);
    return kExitOk;
}

int Tool::output() {
    checkArgumentCount(1);
    // Three states: empty prints the supplies' state, true and false switch them.
    std::optional<bool> on;
    if (!m_options.arguments.empty()) {
        const std::string& word = m_options.arguments[0];
        // The match is exact, so "On" or "1" is refused before a unit is opened.
        if (word != "on" && word != "off") {
            throw usageError("output wants on or off, not \"" + text(word) + "\"");
        }
        on = word == "on";
    }
    UnitSession& s = chosenUnit();
    if (!on) {
        const std::string state = s.read(unit::Location::PowerState);
        const auto powered = unit::outputStateFrom(state);
        // A reply that outputStateFrom cannot interpret is shown as the unit sent it rather than
        // guessed to be on or off.
        line(powered ? (*powered ? "on" : "off") : text(state));
        return kExitOk;
    }
    tellUnit(s, unit::outputCommand(*on));
    return kExitOk;
}

int Tool::selfTest() {
    checkArgumentCount(0);
    UnitSession& s = chosenUnit();
    // Printed before the verdict, so the unit's own words are seen on a failed test too. The
    // status query must follow ST, as it is read for this test's result.
    line(text(s.query("ST")));
    // The status byte's D6 tells pass or fail whatever words the unit's answer uses.
    const std::string status = s.query("?");
    const auto bits = unit::statusByteFromText(status);
    // Without a status byte neither pass nor failure can be told, so this is reported as a failure
    // of the unit.
    if (!bits) throw unitError(s.name() + " gave no status byte after the self test");
    if (!bits->selfTestPassed) {
        throw unitError(s.name() + "'s self test failed (status " + text(status) + ")");
    }
    return kExitOk;
}

int Tool::novo() {
    checkArgumentCount(2);
    // Gives the argument at index as a location, or the value of otherwise when that argument was
    // not typed.
    auto location = [this](std::size_t index, int otherwise) {
        const auto value = numberArgument(index, "novo");
        if (!value) return otherwise;
        if (*value != static_cast<int>(*value) || *value < 0 || *value > unit::kLastLocation) {
            throw usageError("novo wants locations from 0 to " +
                             std::to_string(unit::kLastLocation) + ", not \"" +
                             text(m_options.arguments[index]) + "\"");
        }
        return static_cast<int>(*value);
    };
    const int from = location(0, 0);
    // The default for TO depends on FROM: "novo" alone runs to kLastDumpLocation, while "novo 12"
    // takes 12 for both ends and reads one location.
    const int to = location(1, m_options.arguments.empty() ? unit::kLastDumpLocation : from);
    // Both ends are included in the loop below, so equal values are fine and only a reversed range
    // is refused, still before a unit is opened.
    if (to < from) throw usageError("novo: TO must not be below FROM");
    UnitSession& s = chosenUnit();
    if (m_options.csv) line("location,data");
    for (int n = from; n <= to; ++n) {
        const std::string data = unit::trimmedReply(s.synthesizer().readNumbered(n));
        if (m_options.csv) {
            // csvField quotes data that holds a comma, so a row keeps its two columns whatever the
            // location contains.
            line(std::to_string(n) + "," + csvField(data, m_env.outIsTerminal));
        } else {
            line(unit::locationText(n) + "  " + text(data));
        }
    }
    return kExitOk;
}

}  // namespace cli
