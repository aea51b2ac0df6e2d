#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/loglevel.h"

namespace core {

// The part of the program a log line comes from, each with its own level.
// usb: discovery and the link to the units; sweep: sweep runs; scpi, lan, web: the server's faces
// (raw socket, VXI-11 and mDNS, web page); sim: the simulated units; lpt: the parallel-port link.
enum class LogArea { usb, sweep, scpi, lan, web, sim, lpt };

inline constexpr std::array<std::string_view, 7> kLogAreaNames{"usb", "sweep", "scpi", "lan",
                                                               "web", "sim",   "lpt"};

inline std::string_view logAreaName(LogArea area) {
    return kLogAreaNames[static_cast<std::size_t>(area)];
}

inline std::optional<LogArea> parseLogArea(std::string_view text) {
    for (std::size_t k = 0; k < kLogAreaNames.size(); ++k) {
        if (sameLogName(text, kLogAreaNames[k])) return static_cast<LogArea>(k);
    }
    return std::nullopt;
}

}  // namespace core
