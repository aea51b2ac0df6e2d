#include "sim/faultscript.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

namespace sim {

namespace {

using std::chrono::milliseconds;

// A quantity's units, each with its factor to the unit the fault keeps; matched in any case.
using Units = std::vector<std::pair<std::string, double>>;

constexpr std::size_t kMaxShownWord = 24;
constexpr double kMaxSeconds = 7 * 24 * 3600.0;  // a week: longer than any demo runs
constexpr double kMaxLatencySeconds = 60.0;
constexpr double kMaxMHz = 1.0e6;
constexpr double kMaxDegreesPerMinute = 100.0;

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// A word as a message quotes it: only printable bytes reach here, but it may be long.
std::string shown(std::string_view word) {
    if (word.size() <= kMaxShownWord) return "\"" + std::string(word) + "\"";
    return "\"" + std::string(word.substr(0, kMaxShownWord)) + "...\"";
}

// The words of one statement, read left to right. A number may carry its unit glued to it
// ("15000MHz", "30s").
class Words {
  public:
    Words(std::string_view text, int line) : m_line(line) {
        std::size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
            const std::size_t begin = i;
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
            if (i > begin) m_words.emplace_back(text.substr(begin, i - begin));
        }
    }

    bool atEnd() const { return m_next >= m_words.size(); }

    // The next word, lower case, without taking it; empty at the end.
    std::string peek() const { return atEnd() ? std::string() : lower(m_words[m_next]); }

    bool take(std::string_view word) {
        if (peek() != word) return false;
        ++m_next;
        return true;
    }

    std::string takeAny(const char* what) {
        if (atEnd()) fail(std::string(what) + " is missing");
        return std::string(m_words[m_next++]);
    }

    // A number and its unit, scaled by the unit's factor.
    double quantity(const char* what, const Units& units) {
        const std::string word = takeAny(what);
        double value = 0.0;
        const char* first = word.data();
        const char* last = first + word.size();
        // A sign for a rise is allowed ("+0.5 C/min"); from_chars takes only the minus.
        if (last - first > 1 && *first == '+' && first[1] != '-') ++first;
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || end == first || !std::isfinite(value))
            fail(std::string(what) + " wants a number, not " + shown(word));
        std::string unit(end, static_cast<std::size_t>(last - end));
        if (unit.empty()) {
            if (atEnd()) fail(std::string(what) + " needs its unit (" + unitList(units) + ")");
            unit = m_words[m_next++];
        }
        const auto found = std::find_if(units.begin(), units.end(), [&](const auto& u) {
            return lower(u.first) == lower(unit);
        });
        if (found == units.end())
            fail(std::string(what) + " takes " + unitList(units) + ", not " + shown(unit));
        return value * found->second;
    }

    [[noreturn]] void fail(const std::string& message) const {
        throw FaultScriptError("line " + std::to_string(m_line) + ": " + message);
    }

  private:
    static std::string unitList(const Units& units) {
        std::string list;
        for (const auto& [name, factor] : units) list += (list.empty() ? "" : ", ") + name;
        return list;
    }

    std::vector<std::string> m_words;
    std::size_t m_next = 0;
    int m_line;
};

const Units kTimeUnits = {{"ms", 0.001}, {"s", 1.0}, {"min", 60.0}};
const Units kFrequencyUnits = {{"MHz", 1.0}, {"GHz", 1000.0}};
const Units kRateUnits = {{"C/min", 1.0}, {"C/h", 1.0 / 60.0}};

milliseconds timeValue(Words& words, const char* what, double most) {
    const double seconds = words.quantity(what, kTimeUnits);
    if (seconds < 0.0 || seconds > most) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%.0f", most);
        words.fail(std::string(what) + " must lie between 0 and " + limit + " s");
    }
    return milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)));
}

double frequencyValue(Words& words) {
    const double mhz = words.quantity("the frequency", kFrequencyUnits);
    if (mhz < 0.0 || mhz > kMaxMHz) words.fail("the frequency must lie between 0 and 1000 GHz");
    return mhz;
}

void readUnlock(Words& words, Fault& fault) {
    fault.reference = words.take("reference");
    if (words.take("above")) {
        fault.aboveMHz = frequencyValue(words);
    } else if (words.take("below")) {
        fault.belowMHz = frequencyValue(words);
    }
}

void readFault(Words& words, Fault& fault) {
    const std::string kind = lower(words.takeAny("the fault"));
    if (kind == "unlock") {
        fault.kind = FaultKind::Unlock;
        readUnlock(words, fault);
    } else if (kind == "temperature") {
        fault.kind = FaultKind::Temperature;
        fault.degreesPerMinute = words.quantity("the temperature drift", kRateUnits);
        if (std::abs(fault.degreesPerMinute) > kMaxDegreesPerMinute)
            words.fail("the temperature drift must lie within 100 C/min either way");
    } else if (kind == "silent") {
        fault.kind = FaultKind::Silent;
    } else if (kind == "unplug") {
        fault.kind = FaultKind::Unplug;
    } else if (kind == "latency") {
        fault.kind = FaultKind::Latency;
        fault.latency = timeValue(words, "the latency", kMaxLatencySeconds);
    } else if (kind == "new") {
        fault.kind = FaultKind::NewSerial;
        for (const char* word : {"serial", "at", "every", "read"}) {
            if (!words.take(word)) words.fail("the fault reads \"new serial at every read\"");
        }
    } else {
        words.fail("unknown fault " + shown(kind) +
                   " (unlock, temperature, silent, unplug, latency or new serial at every read)");
    }
    if (words.take("after")) fault.after = timeValue(words, "the time after", kMaxSeconds);
    if (words.take("for")) fault.lasting = timeValue(words, "the time for", kMaxSeconds);
    if (!words.atEnd()) words.fail("unexpected " + shown(words.takeAny("")));
}

Fault readStatement(std::string_view statement, int line) {
    Fault fault;
    fault.line = line;
    const std::size_t colon = statement.find(':');
    Words head(statement.substr(0, colon), line);
    if (!head.take("unit")) head.fail("a statement begins with \"unit N:\"");
    const std::string number = head.takeAny("the unit number");
    const auto [end, ec] =
        std::from_chars(number.data(), number.data() + number.size(), fault.unit);
    if (ec != std::errc() || end != number.data() + number.size() || fault.unit < 1 ||
        fault.unit > FaultScript::kMaxUnit)
        head.fail("the unit number must be 1 to 32, not " + shown(number));
    if (!head.atEnd() || colon == std::string_view::npos)
        head.fail("a statement begins with \"unit N:\"");
    Words body(statement.substr(colon + 1), line);
    readFault(body, fault);
    return fault;
}

bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

}  // namespace

FaultScript FaultScript::parse(std::string_view text) {
    if (text.size() > kMaxBytes)
        throw FaultScriptError("longer than " + std::to_string(kMaxBytes / 1024) + " KiB");
    FaultScript script;
    int line = 1;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\n';
        const auto byte = static_cast<unsigned char>(c);
        if (c != '\n' && c != ';' && c != '#') {
            if ((byte < 0x20 && c != '\t' && c != '\r') || byte >= 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02X", byte);
                throw FaultScriptError("line " + std::to_string(line) +
                                       ": a byte that is not plain text (" + hex + ")");
            }
            continue;
        }
        const std::string_view statement = text.substr(begin, i - begin);
        if (!blank(statement)) {
            if (script.faults.size() >= kMaxFaults)
                throw FaultScriptError("line " + std::to_string(line) + ": more than " +
                                       std::to_string(kMaxFaults) + " faults");
            script.faults.push_back(readStatement(statement, line));
        }
        if (c == '#') {
            // A comment runs to the end of its line, whatever it holds.
            while (i < text.size() && text[i] != '\n') ++i;
        }
        if (i < text.size() && text[i] == '\n') ++line;
        begin = i + 1;
    }
    return script;
}

}  // namespace sim
