// The SCPI parser against any line a client may send.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "instrument/errorqueue.h"
#include "scpi/parser.h"

namespace {

bool isMnemonicChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The message written again in a canonical form: absolute headers, numbers in their shortest
// exact form, strings in double quotes.
std::string render(const scpi::ProgramMessage& message) {
    std::string text;
    for (const auto& unit : message.units) {
        if (!text.empty()) text += ";";
        text += unit.common ? "*" : ":";
        for (std::size_t i = 0; i < unit.nodes.size(); ++i) {
            if (i > 0) text += ":";
            text += unit.nodes[i].mnemonic;
            if (unit.nodes[i].suffix) text += std::to_string(*unit.nodes[i].suffix);
        }
        if (unit.query) text += "?";
        for (std::size_t i = 0; i < unit.parameters.size(); ++i) {
            const auto& p = unit.parameters[i];
            text += i == 0 ? " " : ",";
            switch (p.kind) {
                case scpi::Parameter::Kind::Numeric: {
                    char buffer[64];
                    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, p.value);
                    FUZZ_CHECK(ec == std::errc(), "a number cannot be written");
                    text.append(buffer, end);
                    if (!p.suffix.empty()) text += " " + p.suffix;
                    break;
                }
                case scpi::Parameter::Kind::Character:
                    text += p.text;
                    break;
                case scpi::Parameter::Kind::String:
                    text += "\"";
                    for (char c : p.text)
                        text += c == '"' ? std::string("\"\"") : std::string(1, c);
                    text += "\"";
                    break;
            }
        }
    }
    return text;
}

bool sameUnits(const scpi::ProgramMessage& a, const scpi::ProgramMessage& b) {
    if (a.units.size() != b.units.size()) return false;
    for (std::size_t i = 0; i < a.units.size(); ++i) {
        const auto& x = a.units[i];
        const auto& y = b.units[i];
        if (x.common != y.common || x.query != y.query || x.nodes.size() != y.nodes.size() ||
            x.parameters.size() != y.parameters.size()) {
            return false;
        }
        for (std::size_t k = 0; k < x.nodes.size(); ++k) {
            if (x.nodes[k].mnemonic != y.nodes[k].mnemonic ||
                x.nodes[k].suffix != y.nodes[k].suffix) {
                return false;
            }
        }
        for (std::size_t k = 0; k < x.parameters.size(); ++k) {
            const auto& p = x.parameters[k];
            const auto& q = y.parameters[k];
            if (p.kind != q.kind || p.value != q.value || p.suffix != q.suffix ||
                p.text != q.text) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// What reading a line may cost: a fixed multiple of its length, as lines as long as the server
// takes (64 KiB) show; a cost that grows faster (a path copied whole into each unit) fails.
constexpr std::size_t kLongestLine = 64 * 1024;
constexpr std::size_t kBytesPerLineByte = 128;
constexpr std::size_t kBytesOfAnyLine = 4096;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kLongestLine) return -1;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const scpi::ProgramMessage message = scpi::parseMessage(line);

    FUZZ_CHECK(message.work.nodesCopied <= scpi::kMaxHeaderNodes * (message.units.size() + 1),
               "more path copied than the units' headers can hold");
    FUZZ_CHECK(message.work.bytesHeld <= kBytesPerLineByte * size + kBytesOfAnyLine,
               "the message holds more than a fixed multiple of the line");
    for (const auto& unit : message.units) {
        FUZZ_CHECK(unit.nodes.size() <= scpi::kMaxHeaderNodes, "a header deeper than the limit");
    }

    std::size_t separators = 0;
    for (char c : line) separators += c == ';' ? 1 : 0;
    FUZZ_CHECK(message.units.size() <= separators + 1, "more units than the line can hold");
    if (message.error) {
        FUZZ_CHECK((message.error->code <= -100 && message.error->code > -200) ||
                       message.error->code == instrument::error::kDataOutOfRange,
                   "a parse fault outside the command errors");
        FUZZ_CHECK(instrument::errorText(message.error->code) != "Error",
                   "a code without its text");
    }
    for (const auto& unit : message.units) {
        FUZZ_CHECK(!unit.nodes.empty(), "a unit without a header");
        FUZZ_CHECK(!unit.common || unit.nodes.size() == 1, "a common header with several nodes");
        for (const auto& node : unit.nodes) {
            FUZZ_CHECK(!node.mnemonic.empty() && node.mnemonic.size() <= 12, "a mnemonic's length");
            FUZZ_CHECK(node.mnemonic[0] >= 'A' && node.mnemonic[0] <= 'Z',
                       "a mnemonic's first letter");
            for (char c : node.mnemonic) FUZZ_CHECK(isMnemonicChar(c), "a mnemonic's character");
            FUZZ_CHECK(!node.suffix || *node.suffix >= 0, "a negative header suffix");
        }
        for (const auto& p : unit.parameters) {
            FUZZ_CHECK(std::isfinite(p.value), "a parameter that is not finite");
            FUZZ_CHECK(p.suffix.size() <= 12, "a suffix's length");
        }
    }

    // Whatever was read must read the same once written canonically.
    const scpi::ProgramMessage again = scpi::parseMessage(render(message));
    FUZZ_CHECK(!again.error, "the canonical form of a message does not parse");
    FUZZ_CHECK(sameUnits(message, again), "the canonical form reads differently");

    // The line's bytes as an error's detail never break the answer line.
    instrument::ErrorQueue queue;
    queue.push(instrument::error::kUndefinedHeader, line);
    const std::string entry = queue.pop();
    FUZZ_CHECK(entry.size() <= 32 + instrument::ErrorQueue::kMaxDetail * 2,
               "an error entry's length");
    for (char c : entry) {
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F,
                   "a control byte in an error");
    }
    std::size_t quotes = 0;
    for (char c : entry) quotes += c == '"' ? 1 : 0;
    FUZZ_CHECK(entry.rfind("-113,\"", 0) == 0 && entry.back() == '"' && quotes == 2,
               "a quote of the client's text ends the error's string early");
    return 0;
}
