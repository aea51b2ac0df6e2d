/*
 * Escapes byte strings for JSON, for plain lines and for CSV. jsonString follows its own rules,
 * while the other three share escapedText and differ in whether a backslash is doubled and whether
 * quotes are added. The work goes byte by byte without any state, so UTF-8 sequences are not
 * recognised as such.
 */
#include "cli/textout.h"

#include <array>

namespace cli {

namespace {

constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                       '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// Gives two digits, high half first: 0x1B becomes "1b". The unsigned type keeps both indexes
// within 0 to 15.
void appendHex(std::string& out, unsigned char c) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
}

}  // namespace

std::string jsonString(std::string_view bytes) {
    std::string out = "\"";
    for (char ch : bytes) {
        // char may be signed; without the cast a byte such as 0xE9 would be negative and give a
        // wrong index in appendHex.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    out += "\\u00";
                    appendHex(out, c);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

namespace {

std::string escapedText(std::string_view bytes, bool terminal, bool escapeBackslash) {
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' && escapeBackslash) {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            // Only newline and tab have short forms here; a carriage return becomes \x0d. Bytes
            // from 0x80 up pass unchanged when the output is not a terminal.
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || (terminal && c >= 0x80)) {
            out += "\\x";
            appendHex(out, c);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

}  // namespace

std::string displayText(std::string_view bytes, bool terminal) {
    return escapedText(bytes, terminal, true);
}

std::string displayName(std::string_view name, bool terminal) {
    return escapedText(name, terminal, false);
}

std::string csvField(std::string_view bytes, bool terminal) {
    const std::string text = displayText(bytes, terminal);
    // The test runs on the escaped text, where a line break is already a backslash and an "n", so
    // it need not be looked for.
    const bool quote = text.find_first_of(",\"") != std::string::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) return text;
    std::string out = "\"";
    for (char c : text) {
        // A quote inside a quoted field is doubled: a"b becomes "a""b".
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace cli
