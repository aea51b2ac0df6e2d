#pragma once

#include <string>
#include <string_view>

namespace cli {

// Unit replies are bytes a unit chose; these make them safe in each kind of output.

// A JSON string literal with its quotes. Every byte stands for the character of that code
// (Latin-1, as the link reads replies), so any bytes give valid JSON: controls, quotes and
// backslashes are escaped, bytes from 0x80 up are written as \u00XX.
std::string jsonString(std::string_view bytes);

// Text for line-oriented output. Control bytes (and the backslash that introduces an escape)
// become "\n", "\t", "\\" or "\xHH", so a reply can neither break the one-line-per-reply form nor
// drive the terminal; on a terminal the bytes from 0x80 up are escaped too.
std::string displayText(std::string_view bytes, bool terminal);

// A name of the computer's own (a device path, a file name) for line output: as displayText, but
// a backslash stays one, since Windows' paths are made of them; only a unit's bytes need the
// backslash to tell an escape from the text.
std::string displayName(std::string_view name, bool terminal);

// One CSV field: displayText, quoted when it holds a comma, a quote or a blank at either end.
std::string csvField(std::string_view bytes, bool terminal);

}  // namespace cli
