// Number texts: every reading of any text, the display patterns and the plain form.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "unit/numbers.h"

namespace {

using unit::Pattern;

constexpr std::array kPatterns = {Pattern::Freq6, Pattern::Freq3, Pattern::Dwell,
                                  Pattern::Ref,   Pattern::Power, Pattern::Level};

int decimalsOf(Pattern p) {
    switch (p) {
        case Pattern::Freq6:
            return 6;
        case Pattern::Freq3:
            return 3;
        default:
            return 1;
    }
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// What a pattern writes: [-][digits].digits, the fraction exactly as long as the pattern says.
void checkPatternShape(const std::string& text, Pattern p) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    const std::size_t point = s.find('.');
    FUZZ_CHECK(point != std::string_view::npos, "a pattern wrote no decimal point");
    const std::string_view integer = s.substr(0, point);
    const std::string_view fraction = s.substr(point + 1);
    FUZZ_CHECK(fraction.size() == static_cast<std::size_t>(decimalsOf(p)),
               "a pattern wrote the wrong count of decimals");
    for (char c : integer) FUZZ_CHECK(isDigit(c), "a pattern wrote a non-digit");
    for (char c : fraction) FUZZ_CHECK(isDigit(c), "a pattern wrote a non-digit");
    FUZZ_CHECK(integer.empty() || integer.front() != '0' || integer == "0",
               "a pattern wrote a leading zero");
    if (p == Pattern::Level) FUZZ_CHECK(!integer.empty(), "\"##0.0\" lost its integer digit");
}

// A value written in a pattern reads back strictly, close to the value, and writing the reading
// again in the same pattern changes nothing.
void checkPatternRoundTrip(double value, Pattern p) {
    const std::string shown = unit::formatPattern(value, p);
    checkPatternShape(shown, p);
    const auto reread = unit::strictNumber(shown);
    FUZZ_CHECK(reread.has_value(), "a pattern's text does not read strictly");
    FUZZ_CHECK(std::isfinite(*reread), "a pattern's text reads as a non-finite number");
    FUZZ_CHECK(unit::formatPattern(*reread, p) == shown, "writing a pattern twice changed it");
    FUZZ_CHECK(unit::applyPattern(shown, p) == shown, "applying a pattern twice changed it");
    // Rounding moves the value by at most half the last written place, plus the 15 digits the
    // value is judged on.
    const double allowed = 0.5 * std::pow(10.0, -decimalsOf(p)) + 1e-14 * std::fabs(value) + 1e-300;
    FUZZ_CHECK(std::fabs(*reread - value) <= allowed || std::fabs(value) > 1e307,
               "a pattern moved the value by more than its rounding");
}

bool hasSignificantDigitsAtMost15(std::string_view text) {
    std::size_t count = 0;
    bool started = false;
    std::size_t trailingZeros = 0;
    for (char c : text) {
        if (!isDigit(c)) continue;
        if (!started && c == '0') continue;
        started = true;
        ++count;
        trailingZeros = c == '0' ? trailingZeros + 1 : 0;
    }
    // Zeros closing an integer part are places, not significant digits.
    const bool hasPoint = text.find('.') != std::string_view::npos;
    if (!hasPoint) count -= trailingZeros;
    return count <= 15;
}

void checkPlainForm(double value) {
    const std::string plain = unit::plainForm(value);
    FUZZ_CHECK(plain.find_first_of("eE") == std::string::npos, "the plain form has an exponent");
    FUZZ_CHECK(hasSignificantDigitsAtMost15(plain), "the plain form has over 15 digits");
    const auto reread = unit::strictNumber(plain);
    FUZZ_CHECK(reread.has_value(), "the plain form does not read strictly");
    FUZZ_CHECK(*reread == unit::roundToPlainForm(value), "the plain form reads as another value");
    if (plain.find('.') != std::string::npos) {
        FUZZ_CHECK(plain.back() != '0' && plain.back() != '.', "the plain form ends in a zero");
    }
    FUZZ_CHECK(unit::plainForm(*reread) == plain, "the plain form is not stable");
}

void checkReading(double value, const char* which) {
    FUZZ_CHECK(!std::isnan(value), which);
    FUZZ_CHECK(std::isfinite(value), which);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    checkReading(unit::lenientNumber(text), "the lenient reading is not a finite number");
    checkReading(unit::leadingNumber(text), "the leading number is not a finite number");
    const auto strict = unit::strictNumber(text);
    if (strict) {
        checkReading(*strict, "the strict reading is not a finite number");
        // A text that reads strictly begins with that number.
        FUZZ_CHECK(unit::leadingNumber(text) == *strict, "strict and leading readings differ");
        checkPlainForm(*strict);
    }

    const auto visible = unit::strictNumber(text.substr(0, text.find('\0')));
    for (Pattern p : kPatterns) {
        const std::string applied = unit::applyPattern(text, p);
        if (!visible) {
            FUZZ_CHECK(applied == text, "a pattern changed a text that is no number");
            continue;
        }
        FUZZ_CHECK(applied == unit::formatPattern(*visible, p), "apply and format disagree");
        checkPatternRoundTrip(*visible, p);
    }

    // The raw bits of a double, when the input is one: reaches values no text names quickly.
    if (size == sizeof(double)) {
        double value = 0;
        std::memcpy(&value, data, sizeof value);
        if (std::isfinite(value)) {
            checkPlainForm(value);
            for (Pattern p : kPatterns) checkPatternRoundTrip(value, p);
        }
    }
    return 0;
}
