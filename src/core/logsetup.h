#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/logfilter.h"
#include "core/logger.h"
#include "core/loglevel.h"
#include "core/printabletext.h"

namespace core {

// The --help lines of the option and the variable, the same in every program.
inline constexpr const char* kLogOptionHelp =
    "  --log-level LEVEL     log lines of error, warning, info (default) or debug and\n"
    "                        above on standard error; QUOR_LOG=AREA=LEVEL,... gives\n"
    "                        areas (usb, sweep, scpi, lan, web, sim, lpt) levels of\n"
    "                        their own, which the option leaves as they are\n";

// Why a --log-level value is refused, in words for a usage error.
inline std::string logLevelRefusal(const std::string& value) {
    return "--log-level takes one of " + LogFilter::levelList() + ", not \"" +
           printableText(value) + "\"";
}

// The program's log from its --log-level and the QUOR_LOG variable: configured as the program's
// Logger and returned. What the variable holds that cannot be read is told on standard error
// and left out; a mistyped variable never stops a program.
inline LogFilter startLogging(const std::string& program, std::optional<LogLevel> option) {
    std::vector<std::string> problems;
    const LogFilter filter = LogFilter::of(option, std::getenv(LogFilter::kVariable), &problems);
    Logger::instance().configure(program, filter);
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "%s: warning: %s\n", program.c_str(), problem.c_str());
    }
    return filter;
}

}  // namespace core
