#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/loglevel.h"

namespace cli {

// What the command line asks for. Options may stand before or after the subcommand; "--" ends
// them, so a unit command beginning with "--" can still be sent. A word that reads as a number
// ("-5.2") is an argument, not an option.
struct Options {
    std::string subcommand;              // empty with --help or --version alone
    std::vector<std::string> arguments;  // the words after the subcommand
    std::vector<std::string> given;      // the options given, for checking them per subcommand

    std::optional<std::string> unit;         // --unit N|SERIAL, the last one given
    std::vector<std::string> units;          // every --unit, in order (a sweep of several units)
    int simulate = 0;                        // --simulate[=N]: N demo units
    std::optional<std::string> trace;        // --trace FILE: the wire trace
    std::optional<core::LogLevel> logLevel;  // --log-level LEVEL
    std::optional<std::string> faultFile;    // --simulate-faults FILE: the simulated units' faults
    bool help = false;
    bool version = false;
    bool json = false;
    bool csv = false;
    std::optional<double> interval;  // monitor, seconds
    std::optional<double> start, stop, step, dwell;
    std::optional<std::string> listFile;
    std::optional<int> repeat;
    bool continuous = false;
    std::vector<double> offsets;         // sweep --offset MHZ, one per --unit
    bool stepOnStdin = false;            // sweep --step-on-stdin
    std::optional<std::string> logFile;  // sweep --log FILE

    // Parses argv[1..]; throws a usage ToolError naming what is wrong.
    static Options parse(const std::vector<std::string>& words);
};

}  // namespace cli
