#pragma once

#include <string>
#include <string_view>

#include "core/logarea.h"
#include "core/loglevel.h"
#include "core/printabletext.h"

namespace core {

// What a log line may hold: control bytes, DEL and every byte above 0x7E become \xHH, so no text
// from outside ends the line early, forges another or reaches the terminal as an escape sequence.
// A backslash stays: text already made printable (core::printableText) passes unchanged, and no
// real line break can come of a forged escape.
inline std::string logSafeText(std::string_view text) {
    return printableText(text, false);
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
