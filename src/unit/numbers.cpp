#include "unit/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

namespace unit {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The numeric prefix of a text in canonical form: what from_chars is given, never "inf", "nan" or
// hexadecimal, which the units' texts and the fields never mean.
struct Scanned {
    std::string canonical;  // [-]digits[.digits][e[-]digits], "." always
    std::size_t consumed = 0;
    bool found = false;
    long long scale = 0;  // decimal exponent of the first significant digit, capped
    bool allZero = true;
};

constexpr long long kExponentCap = 100000;

// Scans sign, digits, fraction and exponent from the start of text; skip tells which characters
// are passed over anywhere inside the number (the lenient reading ignores blanks within it).
template <typename Skip>
Scanned scanNumber(std::string_view text, Skip skip) {
    Scanned s;
    std::size_t i = 0;
    auto advance = [&] {
        while (i < text.size() && skip(text[i])) ++i;
    };
    advance();
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
        advance();
    }
    std::string mantissa;
    long long intDigits = 0;
    long long leadingFractionZeros = 0;
    bool anyDigit = false;
    while (i < text.size() && isDigit(text[i])) {
        mantissa += text[i];
        if (text[i] != '0') s.allZero = false;
        if (!s.allZero) ++intDigits;
        anyDigit = true;
        ++i;
        advance();
    }
    if (i < text.size() && text[i] == '.') {
        std::size_t afterPoint = i + 1;
        while (afterPoint < text.size() && skip(text[afterPoint])) ++afterPoint;
        // "5." is a number; "." alone is not.
        if (anyDigit || (afterPoint < text.size() && isDigit(text[afterPoint]))) {
            i = afterPoint;
            mantissa += '.';
            while (i < text.size() && isDigit(text[i])) {
                mantissa += text[i];
                if (s.allZero) {
                    if (text[i] == '0') {
                        ++leadingFractionZeros;
                    } else {
                        s.allZero = false;
                    }
                }
                anyDigit = true;
                ++i;
                advance();
            }
        }
    }
    if (!anyDigit) return s;
    s.found = true;
    s.consumed = i;
    s.scale = s.allZero ? 0 : (intDigits > 0 ? intDigits - 1 : -(leadingFractionZeros + 1));

    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        while (j < text.size() && skip(text[j])) ++j;
        bool expNegative = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            expNegative = text[j] == '-';
            ++j;
            while (j < text.size() && skip(text[j])) ++j;
        }
        // An "e" without digits is not part of the number: "5e" reads as 5 followed by "e".
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) {
                if (exponent < kExponentCap) exponent = exponent * 10 + (text[j] - '0');
                ++j;
                while (j < text.size() && skip(text[j])) ++j;
            }
            if (expNegative) exponent = -exponent;
            s.consumed = j;
        }
    }
    s.scale += exponent;
    // from_chars wants a digit on both sides of the point: ".5" and "5." are written 0.5 and 5.0.
    if (mantissa.front() == '.') mantissa.insert(mantissa.begin(), '0');
    if (mantissa.back() == '.') mantissa += '0';
    s.canonical = (negative ? "-" : "") + mantissa;
    if (exponent != 0) s.canonical += "e" + std::to_string(exponent);
    return s;
}

enum class Conversion { Ok, Overflow };

// Whether a magnitude beyond the largest double is no more than the largest double written to 15
// digits (1.79769313486232e308), which lies just above it: such texts, which the patterns
// themselves write, still read as the largest double. The digits are read with the first one
// moved to the units place, since no wider floating type is the same on every system (on Windows
// long double reads no further than double).
bool withinLargest15(const Scanned& s) {
    constexpr long long kLargestScale = 308;
    if (s.scale != kLargestScale) return false;
    const std::string_view canonical(s.canonical);
    const std::size_t e = canonical.find('e');
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::from_chars(canonical.data() + e + 1, canonical.data() + canonical.size(), exponent);
    }
    const std::string shifted =
        std::string(canonical.substr(0, e)) + "e" + std::to_string(exponent - kLargestScale);
    double leading = 0;
    const auto [ptr, ec] = std::from_chars(shifted.data(), shifted.data() + shifted.size(), leading,
                                           std::chars_format::general);
    (void)ptr;
    return ec == std::errc{} && std::fabs(leading) <= 1.79769313486232;
}

// Converts a scanned number; magnitudes below the smallest double read as zero.
Conversion convert(const Scanned& s, double& value) {
    const bool negative = !s.canonical.empty() && s.canonical.front() == '-';
    if (s.allZero) {
        value = negative ? -0.0 : 0.0;
        return Conversion::Ok;
    }
    const char* first = s.canonical.data();
    const char* last = first + s.canonical.size();
    double v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range || (ec == std::errc{} && !std::isfinite(v))) {
        if (s.scale < 0) {
            value = negative ? -0.0 : 0.0;
            return Conversion::Ok;
        }
        value = negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
        return withinLargest15(s) ? Conversion::Ok : Conversion::Overflow;
    }
    if (ec != std::errc{}) {
        value = 0;
        return Conversion::Ok;
    }
    (void)ptr;
    value = v;
    return Conversion::Ok;
}

// The value to 15 significant digits as a digit string and the power of ten of its first digit.
struct Decimal15 {
    char digits[15];
    int exponent = 0;
    bool negative = false;
};

Decimal15 toDecimal15(double value) {
    Decimal15 d;
    d.negative = std::signbit(value);
    char buf[64];
    // d.dddddddddddddde+XXX
    auto r =
        std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
    std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    d.digits[0] = text[0];
    for (int k = 1; k < 15; ++k) d.digits[k] = text[static_cast<std::size_t>(k) + 1];
    const std::size_t e = text.find('e');
    int exponent = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exponent);
    d.exponent = exponent;
    return d;
}

std::string nonFiniteText(double value) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

struct PatternShape {
    int decimals;
    bool forcedIntegerDigit;  // "##0.0" writes 0 before the point; the "#" patterns write nothing
};

PatternShape shapeOf(Pattern p) {
    switch (p) {
        case Pattern::Freq6:
            return {6, false};
        case Pattern::Freq3:
            return {3, false};
        case Pattern::Dwell:
        case Pattern::Ref:
        case Pattern::Power:
            return {1, false};
        case Pattern::Level:
            return {1, true};
    }
    return {1, false};
}

// A value's decimal places down to a fixed count of decimals, rounded half away from zero on the
// 15-significant-digit form: the integer digits without leading zeros, then exactly `decimals`
// fraction digits.
struct RoundedDecimal {
    std::string integerPart;
    std::string fractionPart;
    bool negative = false;
    bool nonZero = false;
};

RoundedDecimal roundToDecimals(const Decimal15& d, int decimals) {
    // Digits by place: places[j] has weight 10^(hi - j), down to 10^-decimals.
    const int hi = std::max(d.exponent, 0);
    const int lo = -decimals;
    std::vector<char> places(static_cast<std::size_t>(hi - lo + 1), 0);
    for (int k = 0; k < 15; ++k) {
        const int weight = d.exponent - k;
        if (weight >= lo && weight <= hi) {
            places[static_cast<std::size_t>(hi - weight)] = static_cast<char>(d.digits[k] - '0');
        }
    }
    // Half away from zero on the magnitude: the first dropped digit decides.
    const int roundIndex = d.exponent - (lo - 1);
    if (roundIndex >= 0 && roundIndex < 15 && d.digits[roundIndex] >= '5') {
        std::size_t j = places.size();
        bool carry = true;
        while (carry && j > 0) {
            --j;
            if (++places[j] == 10) {
                places[j] = 0;
            } else {
                carry = false;
            }
        }
        if (carry) places.insert(places.begin(), 1);
    }

    RoundedDecimal r;
    r.negative = d.negative;
    const std::size_t fractionStart = places.size() - static_cast<std::size_t>(decimals);
    for (std::size_t j = 0; j < fractionStart; ++j) {
        if (r.integerPart.empty() && places[j] == 0) continue;
        r.integerPart += static_cast<char>('0' + places[j]);
    }
    r.nonZero = !r.integerPart.empty();
    for (std::size_t j = fractionStart; j < places.size(); ++j) {
        r.fractionPart += static_cast<char>('0' + places[j]);
        if (places[j] != 0) r.nonZero = true;
    }
    return r;
}

}  // namespace

std::string formatPattern(double value, Pattern pattern) {
    if (!std::isfinite(value)) return nonFiniteText(value);
    const PatternShape shape = shapeOf(pattern);
    RoundedDecimal r = roundToDecimals(toDecimal15(value), shape.decimals);
    if (r.integerPart.empty() && shape.forcedIntegerDigit) r.integerPart = "0";
    // A value that rounds to zero is written without a sign: -0.04 in "##0.0" is "0.0".
    std::string out = r.negative && r.nonZero ? "-" : "";
    return out + r.integerPart + "." + r.fractionPart;
}

std::string applyPattern(std::string_view text, Pattern pattern) {
    const std::string_view visible = text.substr(0, text.find('\0'));
    const std::optional<double> value = strictNumber(visible);
    if (!value) return std::string(text);
    return formatPattern(*value, pattern);
}

double lenientNumber(std::string_view text) {
    // Blanks, tabs and line feeds inside a number are passed over: " 1 2.5" reads as 12.5.
    const Scanned s = scanNumber(text, [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
    if (!s.found) return 0;
    double value = 0;
    convert(s, value);
    return value;
}

std::optional<double> strictNumber(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && isBlank(text[start])) ++start;
    std::size_t end = text.size();
    while (end > start && isBlank(text[end - 1])) --end;
    const std::string_view core = text.substr(start, end - start);
    const Scanned s = scanNumber(core, [](char) { return false; });
    if (!s.found || s.consumed != core.size()) return std::nullopt;
    double value = 0;
    if (convert(s, value) == Conversion::Overflow) return std::nullopt;
    return value;
}

double leadingNumber(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && isBlank(text[start])) ++start;
    const Scanned s = scanNumber(text.substr(start), [](char) { return false; });
    if (!s.found) return 0;
    double value = 0;
    convert(s, value);
    return value;
}

std::string plainForm(double value) {
    if (!std::isfinite(value)) return nonFiniteText(value);
    const Decimal15 d = toDecimal15(value);
    int last = 14;
    while (last > 0 && d.digits[last] == '0') --last;
    if (last == 0 && d.digits[0] == '0') return "0";

    std::string out = d.negative ? "-" : "";
    if (d.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out.append(d.digits, static_cast<std::size_t>(last) + 1);
        return out;
    }
    for (int k = 0; k <= std::max(last, d.exponent); ++k) {
        if (k == d.exponent + 1) out += '.';
        out += k <= last ? d.digits[k] : '0';
    }
    return out;
}

std::optional<std::string> plainFormWithin(double value, std::size_t width) {
    if (!std::isfinite(value)) return std::nullopt;
    std::string plain = plainForm(value);
    if (plain.size() <= width) return plain;
    const Decimal15 d = toDecimal15(value);
    const std::size_t integerLength =
        (d.negative ? 1U : 0U) + static_cast<std::size_t>(std::max(d.exponent, 0)) + 1;
    if (integerLength > width) return std::nullopt;
    // What is left after the integer part and the point holds the fraction.
    const int decimals =
        width > integerLength + 1 ? static_cast<int>(width - integerLength - 1) : 0;
    RoundedDecimal r = roundToDecimals(d, decimals);
    while (!r.fractionPart.empty() && r.fractionPart.back() == '0') r.fractionPart.pop_back();
    std::string out = r.negative && r.nonZero ? "-" : "";
    out += r.integerPart.empty() ? "0" : r.integerPart;
    if (!r.fractionPart.empty()) out += "." + r.fractionPart;
    // Rounding up may carry into a new integer digit (999.96 to 1000).
    if (out.size() > width) return std::nullopt;
    return out;
}

double roundToPlainForm(double value) {
    if (!std::isfinite(value) || value == 0) return value;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    double rounded = value;
    const auto [ptr, ec] = std::from_chars(buf, r.ptr, rounded, std::chars_format::scientific);
    (void)ptr;
    // The largest doubles round to 1.79769313486232e308, just above the largest double; that text
    // reads as the largest double, and so must its rounding.
    if (ec == std::errc::result_out_of_range && std::fabs(value) > 1) {
        rounded = std::copysign(std::numeric_limits<double>::max(), value);
    }
    return rounded;
}

}  // namespace unit
