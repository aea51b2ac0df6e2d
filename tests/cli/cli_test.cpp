/*
 * Runs the quor command-line tool whole inside the test process and checks its exit code, its
 * output and error text, and the commands that reached simulated units. A test changes the
 * fixture's bus, clock, input or interrupt flag, then passes words to quor(), which builds an
 * Environment from those fields and calls runTool. The tool gets a wrapper around the simulated
 * bus while the fixture keeps the bus itself, so its command log can still be read after the run.
 * Bus and fake clock outlive a run: a test resets platform to get fresh units with an empty log,
 * and measures time as a difference when it runs the tool more than once. Pieces without the
 * fixture check the text escaping, and small helpers give a real clock, an input that ends in an
 * interrupt, and split CSV text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/textout.h"
#include "cli/tool.h"
#include "filebackedplatform.h"
#include "jsonvalidator.h"
#include "sim/simhidplatform.h"
#include "support/fakepump.h"
#include "support/recordingplatform.h"

namespace cli {
namespace {

using Ms = std::chrono::milliseconds;
using test::JsonValidator;

// quor run whole against the demo units (zero latency), on the sweep tests' fake clock; Ctrl+C
// is a flag a scheduled action sets.
class ToolTest : public ::testing::Test {
  protected:
    ToolTest() { pump.callLimit = testsupport::FakePump::kRunawayCalls; }

    // What one run left behind: the exit code runTool returned and the whole text of both streams,
    // kept apart so a test can tell which one a message went to.
    struct Run {
        int code;
        std::string out, err;
    };

    // Builds a new Environment and new output streams for this run, but takes the bus, clock,
    // interrupt flag and input from the fixture, so what a test set there, or an earlier run
    // changed, is still in force. The platform is handed over through a callback, so a run that
    // ends before the tool asks for it leaves units untouched.
    Run quor(std::vector<std::string> words) {
        std::ostringstream out, err;
        Environment env{out,
                        err,
                        terminal,
                        terminal,
                        [this](const Options&) { return takePlatform(); },
                        clock ? *clock : static_cast<core::EventPump&>(pump),
                        [this] { return interrupted; },
                        "1.0.0",
                        {},
                        traceVariable};
        // The time of day is tied to the fake clock and moves only when the pump does, which makes
        // printed times exact: one second into a run that starts at 09:59:59.250 it reads
        // 10:00:00.250.
        env.wallClock = [this] { return wallStart + pump.elapsed(); };
        // With a real pump in use the fake one stands still, so the time of day has to come from
        // the system clock instead.
        if (clock) env.wallClock = [] { return std::chrono::system_clock::now(); };
        env.in = input;
        const int code = runTool(words, env);
        return {code, out.str(), err.str()};
    }

    // Serves as the Environment's platform factory. It sets the latency of the units present at
    // that moment to zero, so units a test added through bus() before the run are covered as well.
    std::unique_ptr<usb::HidPlatform> takePlatform() {
        units = &bus();
        for (int k = 1; k <= units->unitCount(); ++k) units->setLatency(k, {});
        // The tool owns its platform; the test keeps the bus to look at it afterwards.
        return std::make_unique<testsupport::RecordingPlatform>(*units);
    }
    // The demo bus, made now so a test can change it before quor runs.
    sim::SimHidPlatform& bus() {
        // Made on first use and then kept: a test that put its own platform here, such as one
        // without units, gets that one, and after platform.reset() the next call makes a new demo
        // bus with its two units in their first state.
        if (!platform) {
            platform = sim::makeDemoPlatform(2);
            platform->keepCommandLogs(true);  // the demo bus keeps none; these tests read it
        }
        return *platform;
    }
    // The commands in the order the bus logged them, units mixed and without their numbers, from
    // the making of the bus on. Tests that need to know which unit took a command read
    // commandLog() itself.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& entry : units->commandLog()) out.push_back(entry.command);
        return out;
    }

    // Owns the bus across runs. Resetting it is how a test keeps the settings and log of one run
    // out of the next.
    std::unique_ptr<sim::SimHidPlatform> platform;
    // Points into platform and is set when the tool asks for its platform. It stays null until
    // then, and resetting platform does not clear it, so a test whose run may be refused earlier
    // sets it to null first.
    sim::SimHidPlatform* units = nullptr;
    testsupport::FakePump pump;
    bool interrupted = false;
    bool terminal = false;
    std::optional<std::string> traceVariable;  // QUOR_TRACE
    std::istream* input = nullptr;             // standard input
    core::EventPump* clock = nullptr;          // the real clock in place of the fake one
    // The time of day when the test's clock starts: 2027-01-03T09:59:59.250Z.
    std::chrono::system_clock::time_point wallStart =
        std::chrono::sys_days(std::chrono::year(2027) / 1 / 3) + std::chrono::hours(9) +
        std::chrono::minutes(59) + std::chrono::seconds(59) + Ms(250);
};

// Reads the file as it stands at this moment, also while a run is still writing it. A file that
// cannot be opened gives an empty string, so a comparison with the wanted text fails instead of
// the test stopping here.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// --trace FILE, or QUOR_TRACE when the option is not given, on every subcommand and before
// `serve`; a trace file that cannot be opened is a usage error, before any unit is touched.
TEST_F(ToolTest, TraceOptionAndVariable) {
    const std::string option = ::testing::TempDir() + "quor-cli-option.trace";
    const std::string variable = ::testing::TempDir() + "quor-cli-variable.trace";
    // Files left by an earlier run of the tests have to go first: the check below that the
    // variable's file does not exist would otherwise fail on an old one.
    std::remove(option.c_str());
    std::remove(variable.c_str());

    // Option and variable are both set for the first run. The option wins, and the file named by
    // the variable must not even be created.
    traceVariable = variable;
    Run run = quor({"--simulate", "freq", "3000", "--trace", option});
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string traced = fileText(option);
    EXPECT_TRUE(traced.starts_with("quor 1.0.0 (simulated units) wire trace, started ")) << traced;
    EXPECT_NE(traced.find("  sim:hidraw0  04D8:003F \"QUOR-2-20\" kept as unit 1\n"),
              std::string::npos)
        << traced;
    // The write is traced byte by byte: a leading 00, the five characters of F3000 as 46 33 30 30
    // 30, then 59 zero bytes, 65 in total.
    EXPECT_NE(traced.find("  sim:hidraw0  write 00 46 33 30 30 30 +59 zero bytes \"F3000\"\n"),
              std::string::npos)
        << traced;
    EXPECT_FALSE(std::ifstream(variable).is_open());

    // traceVariable is still set, so this run without the option traces to the variable's file. It
    // also runs without --simulate, which is why the heading lacks the words about simulated
    // units.
    platform.reset();
    run = quor({"list"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fileText(variable).starts_with("quor 1.0.0 wire trace")) << fileText(variable);

    platform.reset();
    // The folder does not exist, so opening the file fails whatever rights the test runs with. The
    // option still takes precedence over the variable, whose file could be opened.
    const std::string unopenable = ::testing::TempDir() + "no-such-folder/unit.trace";
    run = quor({"freq", "3000", "--trace", unopenable});
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(run.err.starts_with("quor: cannot open the trace file " + unopenable +
                                    ": No such file or directory\n"))
        << run.err;
    EXPECT_TRUE(sent().empty());

    // The option's value is not taken for the subcommand: this build has no server.
    run = quor({"--trace", option, "serve"});
    EXPECT_EQ(run.err, "quor: this build of quor has no instrument server\n");
}

// Fixed output of the reading subcommands. Unit 2 is chosen once by its number and once by its
// serial number 10244, with --unit before and after the subcommand, and both ways must give the
// same 500.
TEST_F(ToolTest, SubcommandsAgainstTheDemoUnits) {
    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    const Case cases[] = {
        {{"list"}, "1  QUOR-2-20  10237  sim:hidraw0\n2  VELD-0.5-6  10244  sim:hidraw1\n"},
        {{"--simulate", "list"},
         "1  QUOR-2-20  10237  sim:hidraw0  (simulated)\n"
         "2  VELD-0.5-6  10244  sim:hidraw1  (simulated)\n"},
        {{"--simulate", "list", "--json"},
         "[{\"unit\":1,\"path\":\"sim:hidraw0\",\"model\":\"QUOR-2-20\",\"serial\":\"10237\","
         "\"simulated\":true},{\"unit\":2,\"path\":\"sim:hidraw1\",\"model\":\"VELD-0.5-6\","
         "\"serial\":\"10244\",\"simulated\":true}]\n"},
        {{"list", "--json"},
         "[{\"unit\":1,\"path\":\"sim:hidraw0\",\"model\":\"QUOR-2-20\",\"serial\":\"10237\"},"
         "{\"unit\":2,\"path\":\"sim:hidraw1\",\"model\":\"VELD-0.5-6\",\"serial\":\"10244\"}]\n"},
        {{"send", "?", "T", "R0"}, "01000011\n34.1\nQUOR-2-20\n"},
        {{"--unit", "10244", "freq"}, "500\n"},
        {{"freq", "--unit", "2"}, "500\n"},
        {{"output"}, "on\n"},
        {{"level"}, "9.5\n"},
        {{"selftest"}, "Pass\n"},
        {{"novo", "0", "1"}, "0000  QUOR-2-20\n0001  10237\n"},
        {{"novo", "2", "--csv"}, "location,data\n2,X10237\n"},
        {{"--version"}, "quor 1.0.0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // A new bus for each case, so the replies do not depend on the order of the table.
        platform.reset();
        const Run run = quor(c.words);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

// A setting has to arrive in the unit's own command form, with the digits as they were typed:
// 4500.1 becomes F4500.1 and -5.2 becomes L-5.2.
TEST_F(ToolTest, SettingsReachTheUnitAsItsCommands) {
    struct Case {
        std::vector<std::string> words;
        std::string command;
    };
    const Case cases[] = {
        {{"freq", "4500.1"}, "F4500.1"},
        {{"level", "-5.2"}, "L-5.2"},
        {{"output", "off"}, "POWEROFF"},
        {{"--unit", "2", "output", "on"}, "POWERON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        platform.reset();
        const Run run = quor(c.words);
        EXPECT_EQ(run.code, 0) << run.err;
        // Only the last command is compared, so reads the tool makes before the setting do not
        // matter, but a command sent after it would fail the test.
        EXPECT_EQ(sent().back(), c.command);
    }
}

// In these cases the code is 2 when the words themselves cannot be carried out as given, and 1
// when the words are good but the unit is missing, lacks the option, or the build has no server.
// Some rows also fix the order of checks: --repeat with --continuous is refused before the list
// file, which does not exist, is looked at, and an unknown subcommand is reported even with
// --help.
TEST_F(ToolTest, ArgumentAndUnitErrorsGiveTheirExitCodeAndOneLine) {
    struct Case {
        std::vector<std::string> words;
        int code;
        std::string firstLine;
    };
    // The two rows about length turn on the 16-character limit of a command: the level
    // 1.23456789012345 is 16 characters long and the L before it makes 17. In the send row the
    // good R0000 comes first, yet the output must stay empty, so the words are checked before the
    // first reply is printed.
    const Case cases[] = {
        {{}, 2, "quor: no subcommand given"},
        {{"frob"}, 2, "quor: unknown subcommand frob"},
        {{"list", "--frob"}, 2, "quor: unknown option --frob"},
        {{"freq", "--json"}, 2, "quor: --json does not apply to freq"},
        {{"freq", "abc"}, 2, "quor: freq wants a number, not \"abc\""},
        {{"freq", "1", "2"}, 2, "quor: freq takes at most 1, not \"2\""},
        {{"freq", "30000"}, 2, "quor: 30000 MHz is outside unit 1's range 2000 to 20000 MHz"},
        {{"level", "20"}, 2, "quor: 20 dBm is outside unit 1's level range -10 to 10"},
        {{"level", "1.23456789012345"},
         2,
         "quor: the level 1.23456789012345 has too many digits for the unit's 16-character "
         "command"},
        {{"--unit", "2", "level", "0"}, 1, "quor: unit 2 has no level control option"},
        {{"--unit", "2", "level"}, 1, "quor: unit 2 has no level control option"},
        {{"output", "maybe"}, 2, "quor: output wants on or off, not \"maybe\""},
        {{"novo", "5", "2"}, 2, "quor: novo: TO must not be below FROM"},
        {{"novo", "2048"}, 2, "quor: novo wants locations from 0 to 2047, not \"2048\""},
        {{"send"}, 2, "quor: send needs at least one command"},
        {{"--unit", "3", "info"}, 1, "quor: no unit 3: 2 found"},
        {{"--unit", "4711", "info"}, 1, "quor: no unit with serial number 4711"},
        {{"--unit"}, 2, "quor: --unit needs a value"},
        {{"--simulate=0", "list"},
         2,
         "quor: --simulate wants a whole number from 1 to 32, not \"0\""},
        {{"monitor", "--interval", "0"}, 2, "quor: --interval wants 0.05 to 86400 seconds"},
        {{"sweep", "--start", "2000"}, 2, "quor: sweep needs --dwell MS"},
        {{"sweep", "--dwell", "20"},
         2,
         "quor: sweep needs --start, --stop and --step, or --list FILE"},
        {{"sweep", "--list", "x", "--start", "1", "--dwell", "1"},
         2,
         "quor: give --list or --start/--stop/--step, not both"},
        {{"sweep", "--list", "/nonexistent/l.txt", "--dwell", "20", "--repeat", "2",
          "--continuous"},
         2,
         "quor: give --repeat or --continuous, not both"},
        {{"sweep", "--list", "/nonexistent/l.txt", "--dwell", "20"},
         2,
         "quor: cannot read the frequency list /nonexistent/l.txt: no such file"},
        {{"sweep", "--dwell", "20", "--start", "1", "--stop", "2", "--step", "1", "--repeat", "0"},
         2,
         "quor: --repeat wants a whole number from 1 to 1000000000, not \"0\""},
        {{"serve"}, 1, "quor: this build of quor has no instrument server"},
        {{"sweep", "--start", "2000", "--stop", "3000", "--step", "0", "--dwell", "20"},
         2,
         "quor: --step must not be 0"},
        {{"sweep", "--start", "2000", "--stop", "3000", "--step", "-0", "--dwell", "20"},
         2,
         "quor: --step must not be 0"},
        {{"sweep", "--start", "2000", "--stop", "3000", "--step", "10", "--dwell", "0"},
         2,
         "quor: --dwell wants at least 1 ms, not 0"},
        {{"sweep", "--start", "2000", "--stop", "3000", "--step", "10", "--dwell", "0.5"},
         2,
         "quor: --dwell wants at least 1 ms, not 0.5"},
        {{"sweep", "--start", "2000", "--stop", "3000", "--step", "10", "--dwell", "-5"},
         2,
         "quor: --dwell wants at least 1 ms, not -5"},
        {{"send", "R0000", "F2000.12345678901"},
         2,
         "quor: the command \"F2000.12345678901\" has 17 characters, more than the 16 a unit "
         "takes"},
        {{"frob", "--help"}, 2, "quor: unknown subcommand frob"},
        {{"--log-level", "debug", "serve"}, 1, "quor: this build of quor has no instrument server"},
        {{"--log-level", "loud", "list"},
         2,
         "quor: --log-level takes one of error, warning, info, debug, not \"loud\""},
        {{"list", "--log-level"}, 2, "quor: --log-level needs a value"},
        {{"--log-level=error", "--unit", "3", "info"}, 1, "quor: no unit 3: 2 found"},
        {{"--simulate", "--simulate-faults", "faults.txt", "serve"},
         1,
         "quor: this build of quor has no instrument server"},
        {{"--simulate-faults", "faults.txt", "list"},
         2,
         "quor: --simulate-faults gives simulated units their faults; add --simulate"},
        {{"--simulate", "list", "--simulate-faults"}, 2, "quor: --simulate-faults needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        platform.reset();
        const Run run = quor(c.words);
        EXPECT_EQ(run.code, c.code);
        // Only the first line is fixed here; text that follows it may change without touching this
        // table.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.firstLine);
        EXPECT_EQ(run.out, "");
    }
}

// Four ways a unit can fail, each with code 1 and a message of its own: no unit at all, a unit
// that does not answer one read, a unit that answers none of a set of reads, and a unit that may
// not be opened.
TEST_F(ToolTest, UnitFailuresNameTheUnitAndWhatFailed) {
    // A bus without units. bus() makes the demo units only when platform is null, so the tool is
    // given this empty one.
    platform = std::make_unique<sim::SimHidPlatform>();
    Run run = quor({"info"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "quor: no unit found; check the unit's USB cable and power\n");

    platform.reset();
    bus().setNeverAnswers(1, true);
    run = quor({"freq"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "quor: unit 1 (sim:hidraw0) did not answer \"R0016\" within 1000 ms\n");

    platform.reset();
    bus().setNeverAnswers(2, true);
    run = quor({"--unit", "2", "info"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err,
              "quor: unit 2 (sim:hidraw1) did not answer 19 of the 19 reads of its "
              "information\n");

    platform.reset();
    // The added unit comes after the two demo units and so is number 3.
    bus().addPermissionDeniedUnit();
    run = quor({"--unit", "3", "info"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("cannot be opened: permission denied; install the package's udev rule"),
              std::string::npos);
}

// Units are numbered in discovery order with the busy ones counted, so a unit held by another
// program never lends its number to the next unit; and quor holds only the unit it works with.
TEST_F(ToolTest, UnitLocksKeepNumbersAndOnlyTheChosenUnitIsHeld) {
    // This test builds its own Environment instead of calling quor(), because the tool has to see
    // the units through a platform that gives them real files as nodes, which is what the locks
    // are taken on. takePlatform() is not used, so the latency is set to zero here.
    sim::SimHidPlatform& sim = bus();
    for (int k = 1; k <= 2; ++k) sim.setLatency(k, {});
    usb::test::NodeFile one, two;
    usb::test::FileBackedPlatform files(
        sim, {{sim.unitPath(1), one.path()}, {sim.unitPath(2), two.path()}});
    bool stop = false;
    std::ostringstream out, err;
    Environment env{out,
                    err,
                    false,
                    false,
                    [&files](const Options&) {
                        return std::make_unique<testsupport::RecordingPlatform>(files);
                    },
                    pump,
                    [&stop] { return stop; },
                    "1.0.0",
                    {},
                    {}};

    // The test itself plays the other program, so the message must carry this process's own pid.
    auto held = usb::UnitLock::acquire(one.path());
    EXPECT_EQ(runTool({"freq", "3000"}, env), 1);
    EXPECT_EQ(err.str().rfind("quor: unit 1 (" + one.path() + ") is in use by ", 0), 0u)
        << err.str();
    EXPECT_NE(err.str().find("(pid " + std::to_string(getpid()) + ")"), std::string::npos);
    // Looks at both units: the refused run must not have sent its frequency to unit 1, nor to unit
    // 2 in its place.
    for (const auto& entry : sim.commandLog()) EXPECT_NE(entry.command, "F3000");

    // Assigning an empty lock gives up unit 1, so that inside the run below a lock on it can fail
    // only if quor holds it.
    held.lock = usb::UnitLock();
    // Runs in the middle of the monitor run, while quor has unit 2 open. The locks tried here are
    // temporaries that end with their statement, so the probe does not keep unit 1 from anyone.
    pump.at(Ms(500), [&] {
        EXPECT_TRUE(usb::UnitLock::acquire(two.path()).busy);
        EXPECT_TRUE(usb::UnitLock::acquire(one.path()).lock.holds());
    });
    // Monitor goes on until it is interrupted, so without this the run would have no end.
    pump.at(Ms(1500), [&stop] { stop = true; });
    EXPECT_EQ(runTool({"--unit", "2", "monitor"}, env), 0) << err.str();
}

// Unit 3 keeps quotes, backslashes and control bytes in its memory; unit 2 answers in binary.
TEST_F(ToolTest, HostileUnitBytesGiveValidJsonAndEscapedLines) {
    // The texts are chosen to break output that copies them unescaped: an escape sequence, quote,
    // backslash, tab, DEL and the byte FF in location 1, JSON punctuation in location 12, and in
    // location 3 a text that has the form of a number but is too large for a double.
    sim::UnitConfig config;
    config.productString = "QUOR-evil";
    config.locations = {{1, std::string("\x1b[2J\"\\\t\x7f\xff", 9)}, {12, "}{\",]"}, {3, "1e999"}};
    // The three unit numbers are run on the same mix of units, since list shows them together
    // while info reads one. The bus is built again for each run, with the added unit as number 3.
    for (const std::string number : {"1", "2", "3"}) {
        for (const char* subcommand : {"info", "list"}) {
            SCOPED_TRACE(number + " " + subcommand);
            platform.reset();
            bus().addUnit(config);
            bus().setReplyFault(2, sim::ReplyFault::Binary);
            const Run run = quor({"--unit", number, subcommand, "--json"});
            EXPECT_EQ(run.code, 0) << run.err;
            EXPECT_TRUE(JsonValidator::valid(run.out)) << run.out;
        }
    }
    platform.reset();
    bus().addUnit(config);
    // Output to a terminal escapes more than output to a pipe: here the byte FF has to appear as
    // \xff, and the backslash is doubled so that it cannot be confused with the start of an
    // escape.
    terminal = true;
    const Run run = quor({"--unit", "3", "send", "R1"});
    EXPECT_EQ(run.out, "\\x1b[2J\"\\\\\\t\\x7f\\xff\n");
}

// Goes through the 256 byte values, so that no text a unit returns can end a line early, move the
// cursor or make JSON invalid.
TEST(TextOut, EveryByteHasASafeForm) {
    std::string all;
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    EXPECT_TRUE(JsonValidator::valid(jsonString(all)));
    EXPECT_EQ(jsonString(std::string("a\"b\\c\n\x01\xe9", 8)), "\"a\\\"b\\\\c\\n\\u0001\\u00e9\"");
    const std::string line = displayText(all, false);
    EXPECT_EQ(line.find_first_of(std::string("\n\r\x1b\x7f", 4)), std::string::npos);
    EXPECT_NE(line.find('\xe9'), std::string::npos);  // kept raw for a pipe
    EXPECT_EQ(displayText("\xe9", true), "\\xe9");
    // A Windows path keeps its backslashes; its control bytes are escaped all the same.
    EXPECT_EQ(displayName("\\\\?\\hid#a\x1b[2J\n", true), "\\\\?\\hid#a\\x1b[2J\\n");
    // A field is put in quotes when it holds a comma, a quote or outer spaces, with inner quotes
    // doubled; a plain value stays bare, so a number is still read as one.
    EXPECT_EQ(csvField("a,b", false), "\"a,b\"");
    EXPECT_EQ(csvField("say \"hi\"", false), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(csvField(" 5 ", false), "\" 5 \"");
    EXPECT_EQ(csvField("5", false), "5");
}

// Unit 1 covers 2000 to 20000 MHz and a sweep may go 100 MHz beyond, so a start of 1000 is raised
// to 1900. The points are then 1900, 1950 and 2000, and the closing command goes back to the
// limited start, not to the 1000 that was typed.
TEST_F(ToolTest, SweepLimitsToTheUnitRangeAndEndsAtStart) {
    const Run run =
        quor({"sweep", "--start", "1000", "--stop", "2000", "--step", "50", "--dwell", "20"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "quor: limited to unit 1's range widened by 100 MHz: 1900 to 2000 MHz\n");
    const std::vector<std::string> want = {"R0003", "R0004", "F1900", "F1950", "F2000", "F1900"};
    EXPECT_EQ(sent(), want);
    EXPECT_EQ(run.out.rfind("sweep done: 3 steps in 1 pass, unit left at 1900 MHz; dwell end error "
                            "median 0.000 ms, p99 0.000 ms, max 0.000 ms\n",
                            0),
              0u)
        << run.out;
}

// With a dwell of 50 ms the steps go out at 0, 50 and 100 ms, so the interrupt at 130 ms falls in
// the third dwell. The sweep must end at 130 and not at 150 ms, and it sends 2200 once more
// instead of returning to Start.
TEST_F(ToolTest, CtrlCEndsTheSweepAtOnceOnTheCurrentStep) {
    pump.at(Ms(130), [this] { interrupted = true; });
    const Run run = quor({"sweep", "--start", "2000", "--stop", "3000", "--step", "100", "--dwell",
                          "50", "--continuous"});
    EXPECT_EQ(run.code, 0) << run.err;
    const std::vector<std::string> want = {"R0003", "R0004", "F2000", "F2100", "F2200", "F2200"};
    EXPECT_EQ(sent(), want);
    EXPECT_EQ(pump.elapsed(), Ms(130));
    EXPECT_EQ(run.out.rfind("sweep stopped by Ctrl+C: 3 steps in 1 pass, unit left at 2200 MHz", 0),
              0u)
        << run.out;
}

TEST_F(ToolTest, ListSweepReadsTheFileWithTheConsolesRules) {
    const std::string file = ::testing::TempDir() + "quor-cli-list.txt";
    std::ofstream(file) << "2100\n2200,abc\n\"2300\"\n";
    const Run run = quor({"sweep", "--list", file, "--dwell", "10", "--repeat", "2"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "quor: frequency list " + file + ": line 2 skipped (not a frequency)\n");
    const std::vector<std::string> want = {"R0003", "R0004", "F2100", "F2200", "F2300",
                                           "F2100", "F2200", "F2300", "F2000"};
    EXPECT_EQ(sent(), want);
    std::remove(file.c_str());
}

// The steps are due at 0, 20 and 40 ms, so a unit unplugged at 25 ms is first missed by F2200.
// That step is counted in the summary although it failed.
TEST_F(ToolTest, SweepEndsWithAUnitErrorWhenTheUnitGoesAway) {
    pump.at(Ms(25), [this] { units->unplug(1); });
    const Run run =
        quor({"sweep", "--start", "2000", "--stop", "3000", "--step", "100", "--dwell", "20"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out.rfind("sweep ended by a unit failure: 3 steps", 0), 0u) << run.out;
    EXPECT_NE(run.err.find("quor: unit 1 (sim:hidraw0) failed on \"F2200\""), std::string::npos)
        << run.err;
}

// Each row has the seconds since the start and the time of day, so it lines up with other
// instruments' logs; the time of day rolls over the hour as a clock does.
TEST_F(ToolTest, MonitorSamplesOnItsIntervalUntilCtrlC) {
    // Samples fall at 0, 1 and 2 s; stopping at 2.5 s leaves half an interval on either side, so
    // the number of rows is certain.
    pump.at(Ms(2500), [this] { interrupted = true; });
    Run run = quor({"monitor", "--csv"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out,
              "time_s,utc,temperature_c,status,pll_100mhz_locked,yig_locked,current_mhz\n"
              "0.000,2027-01-03T09:59:59.250Z,34.1,01000011,1,1,2000\n"
              "1.000,2027-01-03T10:00:00.250Z,34.1,01000011,1,1,2000\n"
              "2.000,2027-01-03T10:00:01.250Z,34.1,01000011,1,1,2000\n");

    platform.reset();
    interrupted = false;
    wallStart = std::chrono::sys_days(std::chrono::year(1999) / 12 / 31) + std::chrono::hours(23) +
                std::chrono::minutes(59) + std::chrono::seconds(59) + Ms(5);
    // Times given to the pump count from the start of the test, not of the run, so the time
    // already used is added. 1200 ms lies between the second sample at 997 ms and a third at 1994
    // ms.
    pump.at(pump.elapsed() + Ms(1200), [this] { interrupted = true; });
    const auto began = pump.elapsed();
    // The fake clock has already moved on, so the start is put back by the same amount and the run
    // begins at 23:59:59.005. The next sample 0.997 s later is then 00:00:00.002, carrying through
    // second, minute, hour, day and year at once.
    wallStart -= began;
    run = quor({"monitor", "--interval", "0.997"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out,
              "time_s    utc                       temperature_c  lock             current_mhz\n"
              "0.000     1999-12-31T23:59:59.005Z  34.1           Locked           2000\n"
              "0.997     2000-01-01T00:00:00.002Z  34.1           Locked           2000\n");
}

// Finding no unit is a failure in both forms, but with --json the output is still an empty array,
// so a program reading it gets valid JSON along with the exit code.
TEST_F(ToolTest, ListWithoutUnitsSaysSoAndFails) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json);
        platform = std::make_unique<sim::SimHidPlatform>();
        const Run run = json ? quor({"list", "--json"}) : quor({"list"});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, json ? "[]\n" : "");
        EXPECT_EQ(run.err, "quor: no unit found; check the unit's USB cable and power\n");
    }
}

// A unit's ERR is a failure of that command: the reply is printed, nothing after it is sent.
TEST_F(ToolTest, SendFailsOnTheUnitsRefusal) {
    // The first command is answered, the second refused, and the third must not appear in the log,
    // so a later command in a list can rely on those before it having been accepted.
    const Run run = quor({"send", "R0000", "XYZ", "R0016"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "QUOR-2-20\nERR\n");
    EXPECT_EQ(run.err, "quor: unit 1 refused \"XYZ\" (it answered ERR)\n");
    EXPECT_EQ(sent(), (std::vector<std::string>{"R0000", "XYZ"}));
}

// Asks for help with the option after the subcommand and before it, and wants the same kind of
// page both times, not the global one.
TEST_F(ToolTest, EachSubcommandHasItsOwnHelp) {
    const std::string global = quor({"--help"}).out;
    for (const char* subcommand : {"list", "info", "send", "freq", "level", "output", "selftest",
                                   "novo", "monitor", "sweep"}) {
        SCOPED_TRACE(subcommand);
        for (const auto& words : {std::vector<std::string>{subcommand, "--help"},
                                  std::vector<std::string>{"-h", subcommand}}) {
            const Run run = quor(words);
            EXPECT_EQ(run.code, 0);
            // selftest takes nothing after its name, so its usage line ends there; the others go
            // on with a space and their arguments.
            EXPECT_TRUE(run.out.starts_with("Usage: quor [OPTIONS] " + std::string(subcommand) +
                                            (std::string(subcommand) == "selftest" ? "\n" : " ")))
                << run.out;
            EXPECT_NE(run.out, global);
            EXPECT_EQ(run.err, "");
        }
        EXPECT_NE(global.find("\n  " + std::string(subcommand)), std::string::npos) << global;
    }
    // units is set only when the tool asks for its platform, so null here shows that none of the
    // help runs did.
    EXPECT_TRUE(units == nullptr);  // help touches no unit

    // What a user would otherwise find out the hard way: Ctrl+C cuts the dwell short (see
    // CtrlCEndsTheSweepAtOnceOnTheCurrentStep), and the demo units forget everything.
    EXPECT_EQ(global.find("after the current step"), std::string::npos) << global;
    EXPECT_NE(quor({"sweep", "--help"}).out.find("Ctrl+C ends the sweep at once"),
              std::string::npos);
    EXPECT_NE(global.find("keep nothing"), std::string::npos) << global;
    EXPECT_NE(global.find("quor serve --simulate keeps"), std::string::npos) << global;
}

// The two NOVO readings under names that tell where each comes from, and their former names.
TEST_F(ToolTest, InfoNamesTheNovoLocationAndTheStatusBitApart) {
    const Run run = quor({"info", "--json"});
    EXPECT_EQ(run.code, 0) << run.err;
    // The demo unit's two readings disagree: location 11 says Locked while the status bit is
    // false. Members that took the wrong one of the two would therefore show up here.
    for (const char* member : {"\"novo_location_11\":\"Locked\"", "\"novo_state\":\"Locked\"",
                               "\"novo_status_bit_d7\":false", "\"novo_locked\":false"}) {
        EXPECT_NE(run.out.find(member), std::string::npos) << member << " in " << run.out;
    }
    platform.reset();
    const Run table = quor({"info"});
    EXPECT_NE(table.out.find("\nnovo loc. 11  Locked\nnovo bit D7   0 (unlocked)\n"),
              std::string::npos)
        << table.out;
}

// The direction comes from Start and Stop; the step gives its size, whatever its sign.
TEST_F(ToolTest, SweepGoesFromStartTowardsStop) {
    // The frequencies include the closing return to Start, so a row has one more entry than the
    // sweep has steps: 2300, 2200, 2100 and again 2300 are 3 steps. Equal start and stop still
    // make one step.
    struct Case {
        std::string start, stop, step;
        std::vector<std::string> frequencies;
    };
    const Case cases[] = {
        {"2300", "2100", "100", {"F2300", "F2200", "F2100", "F2300"}},
        {"2100", "2300", "-100", {"F2100", "F2200", "F2300", "F2100"}},
        {"2300", "2100", "-100", {"F2300", "F2200", "F2100", "F2300"}},
        {"2200", "2200", "50", {"F2200", "F2200"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start + " " + c.stop + " " + c.step);
        platform.reset();
        const Run run = quor(
            {"sweep", "--start", c.start, "--stop", c.stop, "--step", c.step, "--dwell", "20"});
        EXPECT_EQ(run.code, 0) << run.err;
        std::vector<std::string> want = {"R0003", "R0004"};
        want.insert(want.end(), c.frequencies.begin(), c.frequencies.end());
        EXPECT_EQ(sent(), want);
        EXPECT_TRUE(run.out.starts_with("sweep done: " + std::to_string(c.frequencies.size() - 1) +
                                        " step"))
            << run.out;
    }
}

// A list is refused whole, before anything is sent, for an entry beyond the unit's own range
// (named by its line) or a file in an encoding that is not read; UTF-8 with its mark is read.
TEST_F(ToolTest, ListSweepRefusesEntriesBeyondTheUnitAndUnreadEncodings) {
    // A list is held to the unit's plain range: 1999.999 is refused although a Start/Stop sweep
    // may go 100 MHz below 2000. Nor are entries cut to fit, as a sweep's start is.
    const std::string file = ::testing::TempDir() + "quor-cli-range.txt";
    struct Case {
        std::string content;
        int code;
        std::string err;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"2000\n\n99999\n2100\n30000\n",
         2,
         "quor: the frequency list " + file +
             ": line 3 (99999 MHz) is outside unit 1's range 2000 to 20000 MHz, as is 1 more "
             "entry\n",
         {"R0003", "R0004"}},
        {"2000,1999.999\n",
         2,
         "quor: the frequency list " + file +
             ": line 1 (1999.999 MHz) is outside unit 1's range 2000 to 20000 MHz\n",
         {"R0003", "R0004"}},
        {"2000\n20000\n", 0, "", {"R0003", "R0004", "F2000", "F20000", "F2000"}},
        {"\xEF\xBB\xBF"
         "2100\r\n",
         0,
         "",
         {"R0003", "R0004", "F2100", "F2000"}},
        {std::string("\xFF\xFE\x32\x00\x31\x00\x30\x00\x30\x00\r\x00\n\x00", 14),
         2,
         "quor: the frequency list " + file +
             " is UTF-16 (little-endian) text, not read: save it as UTF-8 or ANSI\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.content));
        platform.reset();
        // Cleared because the UTF-16 case may end before the tool asks for its platform; the
        // comparison below then takes the list of sent commands as empty.
        units = nullptr;
        // Binary mode keeps the line ends and the UTF-16 bytes as written. The stream is a
        // temporary, so the file is closed and complete before quor opens it.
        std::ofstream(file, std::ios::binary) << c.content;
        const Run run = quor({"sweep", "--list", file, "--dwell", "10"});
        EXPECT_EQ(run.code, c.code);
        // Keeps the line break in the comparison. When nothing was printed, find gives npos, npos
        // + 1 wraps to 0, and the result is empty as the accepted rows want.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.err);
        EXPECT_EQ(units ? sent() : std::vector<std::string>{}, c.sent);
    }
    std::remove(file.c_str());
}

// The event pump on the real monotonic clock, which the simulated units stamp their command log
// with: exchange times and the units' own times then compare.
class RealClockPump : public core::EventPump {
  public:
    Clock::time_point now() const override { return Clock::now(); }
    // Nothing is scheduled on this pump, so there is nothing to run.
    void processPendingEvents() override {}
    // Blocks the thread for the real time that is left; a deadline already past returns at once.
    void waitForEventsUntil(Clock::time_point deadline) override {
        std::this_thread::sleep_until(deadline);
    }
};

// Splits at every comma and knows nothing of quoted fields, which is enough for the step log's
// numbers and times.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        // getline yields no field after a final comma, so it is added here: "a,b," must give three
        // fields, the last one empty, or the column counts checked by the tests would be off by
        // one.
        if (!line.empty() && line.back() == ',') fields.emplace_back();
        rows.push_back(fields);
    }
    return rows;
}

// quor's own list table: told apart from the console's list file by its header line, every
// value checked, each point's level sent before its frequency and its own dwell waited; a
// refusal is one line naming the file and the line, before any command that changes a unit.
TEST_F(ToolTest, ListTableGivesEachPointItsDwellAndLevel) {
    // The refusals differ in how far quor got, which the sent column shows: faults in the file
    // itself come before any read, a frequency out of range after the two range reads, a missing
    // level option after R0043, and a level above the limit after all five reads.
    const std::string file = ::testing::TempDir() + "quor-cli-table.csv";
    const std::vector<std::string> reads = {"R0003", "R0004"};
    const std::vector<std::string> levelReads = {"R0003", "R0004", "R0043", "R0044", "R0045"};
    // Takes the first list by value and adds to the copy, so the shared lists of reads stay as
    // they are for the other rows.
    auto with = [](std::vector<std::string> first, const std::vector<std::string>& then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    };
    struct Case {
        std::string content;
        std::vector<std::string> extra;  // words besides sweep --list FILE
        int code;
        std::string err;
        std::vector<std::string> sent;
        // The dwells added up, compared only when the run succeeds. The closing command adds none:
        // dwells of 5 and 10 ms make 15.
        Ms elapsed{0};
    };
    const std::string table = "the list " + file;
    const Case cases[] = {
        {"frequency_mhz,dwell_ms,level_dbm\n2100,5,-5\n2200,10,-3.5\n",
         {},
         0,
         "",
         with(levelReads, {"L-5", "F2100", "L-3.5", "F2200", "F2000"}),
         Ms(15)},
        {"\xEF\xBB\xBF"
         "Level_dBm , Frequency_MHz\r\n-2,2300\r\n\r\n-1,2400\r\n",
         {"--dwell", "7"},
         0,
         "",
         with(levelReads, {"L-2", "F2300", "L-1", "F2400", "F2000"}),
         Ms(14)},
        {"frequency_mhz\n2100\n2200\n",
         {"--dwell", "3"},
         0,
         "",
         with(reads, {"F2100", "F2200", "F2000"}),
         Ms(6)},
        // The console's list file keeps its reading: a first line that is no header is skipped.
        {"list for 10237\n2100\n",
         {"--dwell", "3"},
         0,
         "quor: frequency list " + file + ": line 1 skipped (not a frequency)\n",
         with(reads, {"F2100", "F2000"}),
         Ms(3)},
        {"frequency_mhz\n",
         {"--dwell", "3"},
         2,
         "quor: " + table + " holds no point below its header line\n",
         {}},
        {"frequency_mhz,power\n2100,3\n",
         {"--dwell", "3"},
         2,
         "quor: " + table +
             ": line 1: \"power\" is no column; the columns are frequency_mhz, "
             "dwell_ms and level_dbm\n",
         {}},
        {"frequency_mhz,dwell_ms,frequency_mhz\n",
         {},
         2,
         "quor: " + table + ": line 1: the column frequency_mhz is named twice\n",
         {}},
        {"frequency_mhz,dwell_ms\n2100,5\n2200,nan\n",
         {},
         2,
         "quor: " + table + ": line 3: \"nan\" is no number\n",
         {}},
        {"frequency_mhz,dwell_ms\n2100,inf\n",
         {},
         2,
         "quor: " + table + ": line 2: \"inf\" is no number\n",
         {}},
        {"frequency_mhz,dwell_ms\n2100,5,6\n",
         {},
         2,
         "quor: " + table + ": line 2: 3 values for the header's 2 columns\n",
         {}},
        {"frequency_mhz\n" + std::string(300, '1') + "\n",
         {"--dwell", "3"},
         2,
         "quor: " + table + ": line 2: longer than the 256 bytes a line may have\n",
         {}},
        {"frequency_mhz,dwell_ms\n2100,0.5\n",
         {},
         2,
         "quor: " + table + ": line 2: a dwell of 0.5 ms is shorter than the shortest, 1 ms\n",
         {}},
        {"frequency_mhz,dwell_ms\n2100,5\n",
         {"--dwell", "5"},
         2,
         "quor: " + table + " gives each point its dwell (dwell_ms); leave out --dwell\n",
         {}},
        {"frequency_mhz\n2100\n",
         {},
         2,
         "quor: sweep needs --dwell MS, or a dwell_ms column in " + table + "\n",
         {}},
        {"frequency_mhz,dwell_ms\n2100,5\n\n25000,5\n",
         {},
         2,
         "quor: " + table + ": line 4 (25000 MHz) is outside unit 1's range 2000 to 20000 MHz\n",
         reads},
        {"frequency_mhz,dwell_ms,level_dbm\n2100,5,-5\n",
         {"--unit", "2"},
         2,
         "quor: " + table + " gives levels (level_dbm), and unit 2 has no level control option\n",
         {"R0003", "R0004", "R0043"}},
        {"frequency_mhz,dwell_ms,level_dbm\n2100,5,-5\n2200,5,99\n",
         {},
         2,
         "quor: " + table + ": line 3: 99 dBm is above this unit's level limit, 10 dBm on unit 1\n",
         levelReads},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.content));
        platform.reset();
        units = nullptr;
        std::ofstream(file, std::ios::binary) << c.content;
        std::vector<std::string> words = {"sweep", "--list", file};
        words.insert(words.end(), c.extra.begin(), c.extra.end());
        // The fake clock runs on from case to case, so the time of a run is taken as a difference.
        const auto began = pump.elapsed();
        const Run run = quor(words);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.err);
        EXPECT_EQ(units ? sent() : std::vector<std::string>{}, c.sent);
        if (c.code == 0) {
            EXPECT_EQ(pump.elapsed() - began, c.elapsed);
        }
    }
    std::remove(file.c_str());
}

// One line in, one step out: N lines give N steps and nothing else goes to the unit; the end of
// the input, or of the single pass, ends the sweep with status 0.
TEST_F(ToolTest, StepOnStdinSendsOneStepPerLine) {
    // What a line says does not matter: an empty line, one of 100000 characters and a last one
    // without its line break each make one step.
    struct Case {
        std::string lines;
        std::vector<std::string> extra;
        std::vector<std::string> frequencies;
    };
    // Seven lines for four points end after the fourth, because the single pass is over. With
    // --repeat 2 six lines go on into the second pass and stop at its second point. In none of the
    // rows is the unit sent back to Start, unlike a sweep by dwell.
    const Case cases[] = {
        {"a\nb\n\n", {}, {"F2000", "F2100", "F2200"}},
        {"go\n", {}, {"F2000"}},
        {"", {}, {}},
        {"1\n2\n3\n4\n5\n6\n7\n", {}, {"F2000", "F2100", "F2200", "F2300"}},
        {"1\n2\n3\n4\n5\n6",
         {"--repeat", "2"},
         {"F2000", "F2100", "F2200", "F2300", "F2000", "F2100"}},
        {std::string(100000, 'x') + "\nlast line without its break", {}, {"F2000", "F2100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.substr(0, 40));
        platform.reset();
        std::istringstream in(c.lines);
        input = &in;
        std::vector<std::string> words = {"sweep", "--start", "2000", "--stop",
                                          "2300",  "--step",  "100",  "--step-on-stdin"};
        words.insert(words.end(), c.extra.begin(), c.extra.end());
        const Run run = quor(words);
        EXPECT_EQ(run.code, 0) << run.err;
        std::vector<std::string> want = {"R0003", "R0004"};
        want.insert(want.end(), c.frequencies.begin(), c.frequencies.end());
        EXPECT_EQ(sent(), want);
        // With --step-on-stdin the rows go to standard output and the summary to standard error,
        // so a program that drives the sweep can read the rows without sorting out other text.
        const auto rows = csvRows(run.out);
        // Stops the test here on a wrong count, since the loop uses the same index for the rows
        // and the wanted frequencies.
        ASSERT_EQ(rows.size(), c.frequencies.size()) << run.out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].size(), 8u) << run.out;
            EXPECT_EQ(rows[i][0], std::to_string(i));
            EXPECT_EQ("F" + rows[i][2], c.frequencies[i]);
            // No level was asked for, so the fourth field is empty. The fifth and seventh are the
            // times of sending and reply, which may be equal on the fake clock but must not be
            // reversed.
            EXPECT_EQ(rows[i][3], "");
            EXPECT_LE(std::stoll(rows[i][4]), std::stoll(rows[i][6]));
        }
        EXPECT_TRUE(run.err.starts_with(
            "quor: sweep done: " + std::to_string(c.frequencies.size()) + " steps"))
            << run.err;
    }
    // The stream it pointed to ended with the last pass of the loop.
    input = nullptr;
    // The dwell and the lines on standard input are two ways to say when the next step comes, so
    // giving both is a usage error.
    EXPECT_EQ(quor({"sweep", "--start", "2000", "--stop", "2300", "--step", "100",
                    "--step-on-stdin", "--dwell", "5"})
                  .code,
              2);
}

// A unit of several that goes away ends the sweep on its command, named as one unit's failure
// is: nothing more goes to either unit.
TEST_F(ToolTest, SeveralUnitsSweepEndsWhenOneGoesAway) {
    // Steps are due at 0, 20 and 40 ms, so unit 2 is gone when the third is sent. Unit 1 is served
    // first in a step, which is why its F2200 is in the log and unit 2's is not.
    pump.at(Ms(25), [this] { units->unplug(2); });
    const Run run = quor({"sweep", "--unit", "1", "--unit", "2", "--start", "2000", "--stop",
                          "3000", "--step", "100", "--dwell", "20"});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.out.starts_with("sweep ended by a unit failure: 3 steps")) << run.out;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "quor: unit 2 (sim:hidraw1) failed on \"F2200\"; it may have been unplugged");
    std::vector<std::string> frequencies;
    for (const std::string& command : sent()) {
        if (command.starts_with("F")) frequencies.push_back(command);
    }
    // Unit 1 took the step unit 2 failed on; then nothing more went out.
    EXPECT_EQ(frequencies, (std::vector<std::string>{"F2000", "F2000", "F2100", "F2100", "F2200"}));
}

// Standard input whose read is cut short by Ctrl+C after its lines, as a signal cuts a read.
class InterruptedInput : public std::streambuf {
  public:
    // The read area is the whole stored text and points into m_lines, so underflow() is not
    // reached until the lines are used up. The string must not change after this.
    InterruptedInput(std::string lines, bool& interrupted)
        : m_lines(std::move(lines)), m_interrupted(interrupted) {
        setg(m_lines.data(), m_lines.data(), m_lines.data() + m_lines.size());
    }

  protected:
    // Sets the flag before reporting the end of the input. The order matters: by the time the
    // reader sees the end, the flag tells it that this was Ctrl+C and not the plain end, which
    // would finish the sweep without sending the point again.
    int_type underflow() override {
        m_interrupted = true;
        return traits_type::eof();
    }

  private:
    std::string m_lines;
    bool& m_interrupted;
};

// Ctrl+C while quor waits for a line ends the sweep as it ends a dwell: the current point once
// more, status 0.
TEST_F(ToolTest, CtrlCWhileWaitingForALineSendsTheCurrentPointAgain) {
    InterruptedInput lines("a\nb\n", interrupted);
    std::istream in(&lines);
    input = &in;
    const Run run =
        quor({"sweep", "--start", "2000", "--stop", "2300", "--step", "100", "--step-on-stdin"});
    input = nullptr;
    EXPECT_EQ(run.code, 0) << run.err;
    // Two lines make the steps 2000 and 2100. The second F2100 is the closing command after the
    // interrupt; it has no row of its own, so the output holds two rows.
    EXPECT_EQ(sent(), (std::vector<std::string>{"R0003", "R0004", "F2000", "F2100", "F2100"}));
    EXPECT_EQ(csvRows(run.out).size(), 2u);
    EXPECT_TRUE(
        run.err.starts_with("quor: sweep stopped by Ctrl+C: 2 steps in 1 pass, unit left "
                            "at 2100 MHz;"))
        << run.err;
}

// Every row of the step log against the simulated units' own log of the commands they took:
// each command arrived between the row's sending and its reply, by the same monotonic clock.
TEST_F(ToolTest, StepLogRowsBracketTheUnitsOwnCommandTimes) {
    // The simulated units stamp their log from the real monotonic clock. On the fake clock the
    // times in the step log could not be compared with theirs.
    RealClockPump real;
    clock = &real;
    const std::string logFile = ::testing::TempDir() + "quor-cli-steps.csv";
    std::remove(logFile.c_str());
    const Run run = quor({"sweep", "--start", "2000", "--stop", "2300", "--step", "100", "--dwell",
                          "2", "--repeat", "2", "--log", logFile});
    // Cleared before the first ASSERT, which may leave the test early, because real is a local
    // object.
    clock = nullptr;
    ASSERT_EQ(run.code, 0) << run.err;
    const auto rows = csvRows(fileText(logFile));
    // One header line and four points in each of two passes.
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"index", "pass", "frequency_mhz", "level_dbm",
                                                 "sent_us", "sent_utc", "replied_us", "replied_utc",
                                                 "dwell_asked_us", "dwell_achieved_us", "late"}));
    std::vector<sim::LoggedCommand> steps;
    for (const auto& entry : units->commandLog()) {
        if (entry.command.starts_with("F")) steps.push_back(entry);
    }
    ASSERT_EQ(steps.size(), 9u);  // eight steps and the end of the run
    const char* want[] = {"2000", "2100", "2200", "2300"};
    // Row i belongs to step i - 1, since row 0 is the header. Rows 1 to 4 are pass 0 and rows 5 to
    // 8 pass 1, and the frequency repeats every four: row 5 has (5 - 1) % 4 = 0, which is 2000
    // again.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& row = rows[i];
        ASSERT_EQ(row.size(), 11u);
        EXPECT_EQ(row[0], std::to_string(i - 1));
        EXPECT_EQ(row[1], i <= 4 ? "0" : "1");
        EXPECT_EQ(row[2], want[(i - 1) % 4]);
        EXPECT_EQ("F" + row[2], steps[i - 1].command);
        // The unit's time in whole microseconds since the clock's epoch, to match the sent_us and
        // replied_us columns.
        const long long took = std::chrono::duration_cast<std::chrono::microseconds>(
                                   steps[i - 1].at.time_since_epoch())
                                   .count();
        EXPECT_LE(std::stoll(row[4]), took);
        EXPECT_GE(std::stoll(row[6]), took);
        EXPECT_EQ(row[5].size(), 27u) << row[5];  // 2027-01-03T10:00:00.123456Z
        // The dwell columns of a row describe the wait that came before its step, so the first row
        // asks for 0 and the others for the 2 ms given.
        EXPECT_EQ(row[8], i == 1 ? "0" : "2000");
        // On a real clock a dwell may run over but must not fall short, so the achieved time has
        // only a lower bound and the late mark may be either value.
        if (i > 1) {
            EXPECT_GE(std::stoll(row[9]), 2000);
        }
        EXPECT_TRUE(row[10] == "0" || row[10] == "1");
    }
    std::remove(logFile.c_str());
}

// On the fake clock every figure of a row is known: the times of day follow the monotonic
// clock, each dwell is met exactly, and a row is in the file as soon as its step went out.
TEST_F(ToolTest, StepLogRowsAreTheExchangesOwnTimes) {
    const std::string logFile = ::testing::TempDir() + "quor-cli-exact.csv";
    std::string seenAfterFirstStep;
    // Looks into the file 5 ms into the first dwell of 20 ms, when one step has gone out. Header
    // and first row must be there already, so that a run cut off later loses no finished step.
    pump.at(Ms(5), [&] { seenAfterFirstStep = fileText(logFile); });
    const Run run = quor({"sweep", "--start", "2000", "--stop", "2100", "--step", "100", "--dwell",
                          "20", "--log", logFile});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string header =
        "index,pass,frequency_mhz,level_dbm,sent_us,sent_utc,replied_us,replied_utc,"
        "dwell_asked_us,dwell_achieved_us,late\n";
    // The fake clock starts at 3600 s, hence 3600000000 microseconds. Units without latency make
    // the sending and reply times equal. The second step is 20 ms later in both clocks: 3600020000
    // and 59.270.
    const std::string first =
        "0,0,2000,,3600000000,2027-01-03T09:59:59.250000Z,3600000000,2027-01-03T09:59:59.250000Z,"
        "0,0,0\n";
    EXPECT_EQ(seenAfterFirstStep, header + first);
    // The file ends after the two steps: the closing command that returns the unit to Start gets
    // no row.
    EXPECT_EQ(fileText(logFile), header + first +
                                     "1,0,2100,,3600020000,2027-01-03T09:59:59.270000Z,3600020000,"
                                     "2027-01-03T09:59:59.270000Z,20000,20000,0\n");
    std::remove(logFile.c_str());
    const Run refused = quor({"sweep", "--start", "2000", "--stop", "2100", "--step", "100",
                              "--dwell", "20", "--log", ::testing::TempDir() + "no/such/log.csv"});
    EXPECT_EQ(refused.code, 2);
}

// Two units on one plan, the second at its offset: each step's commands go to both units
// before the dwell begins, the end of the run leaves each at Start plus its offset, and the log
// names the unit of each row. An offset that moves a point beyond a unit's range is refused.
TEST_F(ToolTest, SeveralUnitsStepTogetherAtTheirOffsets) {
    // Unit 2 runs 1000.5 MHz below the plan, so 2000, 2050 and 2100 become 999.5, 1049.5 and
    // 1099.5 there. The --offset values are matched to the --unit values by their order.
    const std::string logFile = ::testing::TempDir() + "quor-cli-two.csv";
    const Run run = quor({"sweep", "--unit", "1", "--unit", "2", "--offset", "0", "--offset",
                          "-1000.5", "--start", "2000", "--stop", "2100", "--step", "50", "--dwell",
                          "20", "--log", logFile});
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<std::pair<int, std::string>> log;
    for (const auto& entry : units->commandLog()) log.emplace_back(entry.unit, entry.command);
    const std::vector<std::pair<int, std::string>> want = {
        {1, "R0003"}, {1, "R0004"},   {2, "R0003"}, {2, "R0004"},   {1, "F2000"}, {2, "F999.5"},
        {1, "F2050"}, {2, "F1049.5"}, {1, "F2100"}, {2, "F1099.5"}, {1, "F2000"}, {2, "F999.5"}};
    EXPECT_EQ(log, want);
    // Three dwells of 20 ms: a step is waited for once, not once per unit.
    EXPECT_EQ(pump.elapsed(), Ms(60));
    EXPECT_TRUE(
        run.out.starts_with("sweep done: 3 steps in 1 pass, unit 1 left at 2000 MHz, "
                            "unit 2 at 999.5 MHz;"))
        << run.out;
    const auto rows = csvRows(fileText(logFile));
    // A header and three steps with a row for each of the two units; the closing commands are not
    // logged.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0][2], "unit");
    const std::vector<std::vector<std::string>> cells = {{"0", "1", "2000"}, {"0", "2", "999.5"},
                                                         {"1", "1", "2050"}, {"1", "2", "1049.5"},
                                                         {"2", "1", "2100"}, {"2", "2", "1099.5"}};
    // With several units a unit column follows the pass, which moves the frequency from the third
    // field to the fourth.
    for (std::size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ((std::vector<std::string>{rows[i + 1][0], rows[i + 1][2], rows[i + 1][3]}),
                  cells[i]);
    }
    std::remove(logFile.c_str());

    struct Refused {
        std::vector<std::string> words;
        std::string err;
    };
    const std::vector<std::string> linear = {"sweep",  "--start", "2000",    "--stop", "2100",
                                             "--step", "50",      "--dwell", "20"};
    // Unit 2 may be swept up to 6100 MHz. An offset of 4100 puts the start exactly there, which is
    // allowed, but the stop at 6200, so the message names the stop. Unlike a single unit's sweep,
    // this one is refused and not limited to what the unit can do.
    const Refused refusals[] = {
        {{"--unit", "1", "--unit", "2", "--offset", "0", "--offset", "4100"},
         "quor: the sweep's stop (2100 MHz, 6200 MHz with unit 2's offset) is outside unit 2's "
         "range widened by 100 MHz, 400 to 6100 MHz\n"},
        {{"--unit", "1", "--unit", "2", "--offset", "5"},
         "quor: give one --offset per --unit, in their order (2 --unit, 1 --offset)\n"},
        {{"--unit", "1", "--unit", "1"}, "quor: unit 1 is named twice (--unit 1)\n"},
    };
    for (const Refused& r : refusals) {
        SCOPED_TRACE(r.err);
        platform.reset();
        std::vector<std::string> words = linear;
        words.insert(words.end(), r.words.begin(), r.words.end());
        const Run refused = quor(words);
        EXPECT_EQ(refused.code, 2);
        EXPECT_EQ(refused.err.substr(0, refused.err.find('\n') + 1), r.err);
        // A refused sweep may have read the units' ranges, but it must not have sent a frequency
        // to either unit.
        for (const std::string& command : sent()) EXPECT_FALSE(command.starts_with("F")) << command;
    }
}

// A setting the unit answers "ERR" to did not take effect: quor fails naming the command, where
// it used to exit 0. Unit 1's option reads as fitted to quor ("Yes…") but the unit itself
// refuses the level command, as a unit whose option was disabled in its firmware does.
TEST_F(ToolTest, ASettingTheUnitRefusesIsAFailureNamingTheCommand) {
    // Location 43 is one of the reads the tool makes before it sets levels. Its text starts with
    // Yes, so quor goes on and sends the command, and only the unit's answer can show that the
    // level was not taken.
    bus().unit(1).setLocation(43, "Yes, off");
    const Run r = quor({"level", "5"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("refused L5"), std::string::npos) << r.err;
    // The refused command is also the last one: it is neither followed by another attempt nor by a
    // further read.
    EXPECT_EQ(sent().back(), "L5");
}

}  // namespace
}  // namespace cli
