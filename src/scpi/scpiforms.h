#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "scpi/message.h"

// The texts every part of the command set reads and writes: parameter words, unit suffixes,
// NR3 numbers, and what of a unit's reply may reach a client.
namespace scpi {

inline constexpr double kHertzPerMhz = 1e6;
// A unit's reply to a command it refused.
inline constexpr std::string_view kUnitError = "ERR";

// A unit's reply is outside input: only printable ASCII reaches a client's response line.
std::string printable(std::string_view text);
bool isPrintable(std::string_view text);
// A string answer: printable, its quotes doubled.
std::string quoted(std::string_view text);
// Adds an item to a comma-separated answer.
void appendItem(std::string& list, const std::string& item);
std::string upperCase(std::string_view text);

bool isWord(const Parameter& p, std::string_view shortForm, std::string_view longForm);
bool isMin(const Parameter& p);
bool isMax(const Parameter& p);
bool isDefault(const Parameter& p);

// The scale of a frequency suffix to MHz, or of a time suffix to seconds; nothing for a suffix
// of another quantity.
std::optional<double> suffixScale(std::string_view suffix, bool frequency);

// NR3, SCPI's exponent form, with at most 15 significant digits: 2.4E+09, 1.2345678E+10, 0E+00.
std::string exponentForm(double value);
// A frequency kept in MHz as the clients read it: in Hz.
std::string hertz(double mhz);
std::string seconds(std::chrono::microseconds dwell);

}  // namespace scpi
