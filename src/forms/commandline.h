#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/loglevel.h"

namespace forms {

// The console's options: --simulate[=N], --simulate-faults FILE, --trace FILE, --log-level
// LEVEL, --help, --version; nothing else.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };

    static constexpr int kDefaultSimulatedUnits = 2;
    static constexpr int kMaxSimulatedUnits = 32;

    Action action = Action::Run;
    int simulatedUnits = 0;                  // 0: real units over USB
    std::string error;                       // for Action::Error, one line naming the problem
    std::optional<std::string> traceFile;    // --trace FILE: the wire trace
    std::optional<core::LogLevel> logLevel;  // --log-level LEVEL
    std::optional<std::string> faultFile;    // --simulate-faults FILE: the simulated units' faults

    static CommandLine parse(const std::vector<std::string>& arguments);
    static std::string usage(const std::string& program);
};

}  // namespace forms
