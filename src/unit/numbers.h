#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace unit {

// The window's display patterns. Every pattern writes a fixed count of decimals, rounds halves
// away from zero (judged on the value's 15-significant-digit decimal form), puts "-" in front of
// negative values, uses "." whatever the locale and writes an over-long integer part in full.
enum class Pattern {
    Freq6,  // "#####.000000": current, start, stop frequency, step size
    Freq3,  // "#####.000": Fmin, Fmax
    Dwell,  // "####.0": dwell time
    Ref,    // "###.0": internal reference frequency
    Power,  // "##.0": Pmin, Pmax
    Level,  // "##0.0": levels (at least one integer digit)
};

// Writes a number in a pattern ("##.0": 0.5 gives ".5"; "##0.0": 0.5 gives "0.5").
std::string formatPattern(double value, Pattern pattern);

// Writes a text in a pattern when, up to its first NUL, it reads as a number (strict reading);
// any other text comes back unchanged.
std::string applyPattern(std::string_view text, Pattern pattern);

// Lenient reading: blanks, tabs and line feeds anywhere are ignored; then sign, digits, fraction
// and exponent up to the first other character; a text that does not begin with a number is 0.
double lenientNumber(std::string_view text);

// Strict reading: the whole text, apart from blanks around it, must be one number.
std::optional<double> strictNumber(std::string_view text);

// The number a text begins with, after leading spaces; 0 when it begins with none.
double leadingNumber(std::string_view text);

// Shortest decimal text with at most 15 significant digits, no exponent, no trailing zeros.
std::string plainForm(double value);

// The plain form in at most width characters: the fraction rounded (half away from zero) to the
// places that fit. nullopt when the integer part alone does not fit, or the value is not finite.
std::optional<std::string> plainFormWithin(double value, std::size_t width);

// The value its plain form reads as: rounded to 15 significant digits, so a frequency reached by
// adding steps (2000 + 0.1 + 0.1 + 0.1) is the one a person reads and the unit is sent (2000.3).
double roundToPlainForm(double value);

}  // namespace unit
