#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace core {

// How much a line matters, most first: a program logs a line when its level is at most the level
// set for the line's area.
enum class LogLevel { error, warning, info, debug };

inline constexpr std::array<std::string_view, 4> kLogLevelNames{"error", "warning", "info",
                                                                "debug"};

inline std::string_view logLevelName(LogLevel level) {
    return kLogLevelNames[static_cast<std::size_t>(level)];
}

// A name as a user typed it, in any case (not the locale's: "INFO" is info in Turkish too).
inline bool sameLogName(std::string_view typed, std::string_view name) {
    if (typed.size() != name.size()) return false;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const char c =
            typed[i] >= 'A' && typed[i] <= 'Z' ? static_cast<char>(typed[i] - 'A' + 'a') : typed[i];
        if (c != name[i]) return false;
    }
    return true;
}

inline std::optional<LogLevel> parseLogLevel(std::string_view text) {
    for (std::size_t k = 0; k < kLogLevelNames.size(); ++k) {
        if (sameLogName(text, kLogLevelNames[k])) return static_cast<LogLevel>(k);
    }
    return std::nullopt;
}

}  // namespace core
