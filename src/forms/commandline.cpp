#include "forms/commandline.h"

#include <iterator>

#include "core/logsetup.h"

namespace forms {

namespace {

CommandLine failure(std::string message) {
    CommandLine line;
    line.action = CommandLine::Action::Error;
    line.error = std::move(message);
    return line;
}

}  // namespace

CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
    CommandLine line;
    const std::string simulate = "--simulate";
    const std::string trace = "--trace";
    const std::string logLevel = "--log-level";
    const std::string faults = "--simulate-faults";
    for (auto next = arguments.begin(); next != arguments.end(); ++next) {
        const std::string& argument = *next;
        if (argument == "--help") {
            line.action = Action::Help;
            return line;
        }
        if (argument == "--version") {
            line.action = Action::Version;
            return line;
        }
        if (argument == simulate) {
            line.simulatedUnits = kDefaultSimulatedUnits;
        } else if (argument.starts_with(simulate + "=")) {
            const std::string count = argument.substr(simulate.size() + 1);
            const bool digitsOnly = !count.empty() && count.size() <= 2 &&
                                    count.find_first_not_of("0123456789") == std::string::npos;
            const int n = digitsOnly ? std::stoi(count) : 0;
            if (n < 1 || n > kMaxSimulatedUnits)
                return failure("--simulate takes a number of units from 1 to 32, not '" + count +
                               "'");
            line.simulatedUnits = n;
        } else if (argument == trace) {
            if (std::next(next) == arguments.end()) return failure("--trace needs a file name");
            line.traceFile = *++next;
        } else if (argument.starts_with(trace + "=")) {
            line.traceFile = argument.substr(trace.size() + 1);
        } else if (argument == logLevel || argument.starts_with(logLevel + "=")) {
            std::string value;
            if (argument != logLevel) {
                value = argument.substr(logLevel.size() + 1);
            } else if (std::next(next) == arguments.end()) {
                return failure("--log-level needs a level");
            } else {
                value = *++next;
            }
            line.logLevel = core::parseLogLevel(value);
            if (!line.logLevel) return failure(core::logLevelRefusal(value));
        } else if (argument == faults) {
            if (std::next(next) == arguments.end())
                return failure("--simulate-faults needs a file name");
            line.faultFile = *++next;
        } else if (argument.starts_with(faults + "=")) {
            line.faultFile = argument.substr(faults.size() + 1);
        } else {
            return failure("unknown option '" + argument + "'");
        }
    }
    if (line.faultFile && line.simulatedUnits == 0)
        return failure("--simulate-faults gives simulated units their faults; add --simulate");
    return line;
}

std::string CommandLine::usage(const std::string& program) {
    return "Usage: " + program +
           " [--simulate[=N] [--simulate-faults FILE]] [--trace FILE]\n"
           "            [--log-level LEVEL]\n"
           "Operator console for QUOR and VELD USB frequency synthesizers.\n\n"
           "  --simulate[=N]  work with N simulated units (1 to 32, default 2) instead of\n"
           "                  the units attached by USB\n"
           "  --simulate-faults FILE\n"
           "                  give the simulated units the faults FILE lists, one a line:\n"
           "                  \"unit 1: unlock above 15000 MHz\", \"unit 2: silent after 30 s\n"
           "                  for 5 s\"; QUOR_SIMULATE_FAULTS=SCRIPT gives them from its text\n"
           "  --trace FILE    write a wire trace of every report to and from the units into\n"
           "                  FILE (for a bug report); QUOR_TRACE=FILE does the same\n"
           "  --log-level LEVEL\n"
           "                  log lines of error, warning, info (default) or debug and\n"
           "                  above on standard error; QUOR_LOG=AREA=LEVEL,... gives areas\n"
           "                  (usb, sweep, ...) levels of their own, which the option\n"
           "                  leaves as they are\n"
           "  --help          show this help and exit\n"
           "  --version       show the version and exit\n";
}

}  // namespace forms
