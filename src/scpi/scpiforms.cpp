#include "scpi/scpiforms.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "scpi/commandset.h"
#include "unit/numbers.h"

namespace scpi {

std::string printable(std::string_view text) {
    std::string result;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        result.push_back(byte >= 0x20 && byte < 0x7F ? c : '?');
    }
    return result;
}

bool isPrintable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F;
    });
}

std::string quoted(std::string_view text) {
    std::string result = "\"";
    for (char c : printable(text)) {
        if (c == '"') result.push_back('"');
        result.push_back(c);
    }
    return result + "\"";
}

void appendItem(std::string& list, const std::string& item) {
    if (!list.empty()) list.push_back(',');
    list += item;
}

std::string upperCase(std::string_view text) {
    std::string result;
    for (char c : text)
        result.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return result;
}

bool isWord(const Parameter& p, std::string_view shortForm, std::string_view longForm) {
    return p.kind == Parameter::Kind::Character && (p.text == shortForm || p.text == longForm);
}
bool isMin(const Parameter& p) {
    return isWord(p, "MIN", "MINIMUM");
}
bool isMax(const Parameter& p) {
    return isWord(p, "MAX", "MAXIMUM");
}
bool isDefault(const Parameter& p) {
    return isWord(p, "DEF", "DEFAULT");
}

// Hz is SCPI's unit of frequency: a number without a suffix is in Hz. MHZ and MAHZ are both
// megahertz (SCPI reads the M of MHZ as mega, not milli).
std::optional<double> suffixScale(std::string_view suffix, bool frequency) {
    if (frequency) {
        if (suffix == "HZ") return 1.0 / kHertzPerMhz;
        if (suffix == "KHZ") return 1e-3;
        if (suffix == "MHZ" || suffix == "MAHZ") return 1.0;
        if (suffix == "GHZ") return 1e3;
        return std::nullopt;
    }
    if (suffix == "S") return 1.0;
    if (suffix == "MS") return 1e-3;
    if (suffix == "US") return 1e-6;
    if (suffix == "NS") return 1e-9;
    return std::nullopt;
}

std::string exponentForm(double value) {
    char text[40];
    const auto [end, ec] =
        std::to_chars(text, text + sizeof(text), value, std::chars_format::scientific, 14);
    if (ec != std::errc()) return CommandSet::kNotANumber;
    const std::string written(text, end);
    const std::size_t e = written.find('e');
    std::string mantissa = written.substr(0, e);
    if (mantissa.find('.') != std::string::npos) {
        mantissa.erase(mantissa.find_last_not_of('0') + 1);
        if (mantissa.back() == '.') mantissa.pop_back();
    }
    return mantissa + "E" + written.substr(e + 1);
}

std::string hertz(double mhz) {
    return exponentForm(mhz * kHertzPerMhz);
}

std::string seconds(std::chrono::microseconds dwell) {
    return unit::plainForm(static_cast<double>(dwell.count()) / 1e6);
}

}  // namespace scpi
