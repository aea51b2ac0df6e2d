#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sim/simhidplatform.h"

namespace sim {

// The environment variable that holds a fault script's text for the simulated units of every
// program, when --simulate-faults names no file.
inline constexpr const char* kFaultVariable = "QUOR_SIMULATE_FAULTS";

// The simulated units of --simulate[=N] that the console, quor and quor serve share: the demo bus
// of n units, given the faults of the script in faultFile (--simulate-faults FILE) or, without
// one, of the text in faultVariable (the QUOR_SIMULATE_FAULTS variable's value, or nullptr).
// Throws FaultScriptError naming where the script came from and the line that is wrong.
std::unique_ptr<SimHidPlatform> makeSimulatedPlatform(int n,
                                                      const std::optional<std::string>& faultFile,
                                                      const char* faultVariable);

// A fault script file's text: a regular file of at most FaultScript::kMaxBytes. Throws
// FaultScriptError.
std::string readFaultFile(const std::string& path);

}  // namespace sim
