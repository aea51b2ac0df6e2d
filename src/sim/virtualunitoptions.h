#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/loglevel.h"

namespace sim {

// The command line of quor-virtual-unit.
struct VirtualUnitOptions {
    static constexpr int kMaxUnits = 32;

    int units = 1;
    std::vector<std::string> products;  // unit k takes entry k; the last entry serves the rest
    std::vector<std::string> serials;   // as products; numeric serials count on by one
    std::chrono::milliseconds latency{0};
    bool foreign = false;  // one more device with the units' IDs and a foreign product string
    std::string logPath;   // every command received, "unit<TAB>command" per line
    std::optional<core::LogLevel> logLevel;  // --log-level LEVEL: the program's own log
    bool help = false;

    // Product string and serial number of unit k (1-based).
    std::string productFor(int k) const;
    std::string serialFor(int k) const;
};

// Reads the arguments after the program name. nullopt with a message in *error when they are
// not understood.
std::optional<VirtualUnitOptions> parseVirtualUnitOptions(std::span<const std::string_view> args,
                                                          std::string* error);

extern const char* const kVirtualUnitUsage;

}  // namespace sim
