#pragma once

#include <string>
#include <string_view>

#include "core/logarea.h"
#include "core/loglevel.h"

namespace core {

// What a log line may hold: control bytes, DEL and every byte above 0x7E become \xHH, so no text
// from outside ends the line early, forges another or reaches the terminal as an escape sequence.
// A backslash stays: text already made printable (core::printableText) passes unchanged, and no
// real line break can come of a forged escape.
inline std::string logSafeText(std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// One line of a program's log: "[area] text", or "[area] level: text" when it is not info.
inline std::string logLineText(LogArea area, LogLevel level, std::string_view text) {
    std::string line = "[";
    line += logAreaName(area);
    line += "] ";
    if (level != LogLevel::info) {
        line += logLevelName(level);
        line += ": ";
    }
    line += logSafeText(text);
    return line;
}

}  // namespace core
