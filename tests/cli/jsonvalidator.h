/*
 * Parses a text from left to right by recursive descent and answers only yes or no. value() picks
 * a rule from one character; objects and arrays go through sequence(), which calls back into
 * value() for what they contain. The rules share m_pos, and after a failed value it may stand
 * anywhere, so a failure is passed straight up and no other rule is tried.
 */
#pragma once

#include <string_view>

namespace cli::test {

// A strict JSON (RFC 8259) syntax check: one value, nothing after it, strings of printable
// characters and valid escapes only. Enough to tell whether a reader would take the output.
class JsonValidator {
  public:
    static bool valid(std::string_view text) {
        JsonValidator v(text);
        // Trailing blanks are skipped before the comparison, so only real leftovers fail, such as
        // the 1 in 01, where number() stops after the leading zero.
        return v.value() && (v.skipBlanks(), v.m_pos == text.size());
    }

  private:
    explicit JsonValidator(std::string_view text) : m_text(text) {}

    void skipBlanks() {
        while (m_pos < m_text.size() &&
               std::string_view(" \t\r\n").find(m_text[m_pos]) != std::string_view::npos) {
            ++m_pos;
        }
    }
    // Blanks are skipped even when the character does not match, so this is for use between
    // tokens, not inside a string or number.
    bool take(char c) {
        skipBlanks();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool word(std::string_view w) {
        if (m_text.substr(m_pos, w.size()) != w) return false;
        m_pos += w.size();
        return true;
    }
    bool digits() {
        const std::size_t from = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ++m_pos;
        return m_pos > from;
    }
    // Reads a character at once, so m_pos must be inside the text; value() has checked that.
    bool number() {
        if (m_text[m_pos] == '-') ++m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '0') {
            ++m_pos;
        } else if (!digits()) {
            return false;
        }
        // The comma operator steps past the point only once it has been seen, then asks for a
        // digit: 1.5 passes and 1. fails.
        if (m_pos < m_text.size() && m_text[m_pos] == '.' && (++m_pos, !digits())) return false;
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) ++m_pos;
            return digits();
        }
        return true;
    }
    bool string() {
        if (!take('"')) return false;
        while (m_pos < m_text.size()) {
            const auto c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c == '"') return true;
            if (c < 0x20 || c >= 0x80) return false;  // the tool writes ASCII only
            if (c != '\\') continue;
            if (m_pos >= m_text.size()) return false;
            const char e = m_text[m_pos++];
            if (e == 'u') {
                for (int i = 0; i < 4; ++i, ++m_pos) {
                    if (m_pos >= m_text.size() ||
                        !std::isxdigit(static_cast<unsigned char>(m_text[m_pos])))
                        return false;
                }
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }
    // Starts just past the opening bracket. A comma must be followed by another item, so [1,]
    // fails when value() meets the closing bracket.
    template <typename Item>
    bool sequence(char close, Item item) {
        if (take(close)) return true;
        do {
            if (!item()) return false;
        } while (take(','));
        return take(close);
    }
    bool value() {
        skipBlanks();
        if (m_pos >= m_text.size()) return false;
        const char c = m_text[m_pos];
        if (c == '{') {
            ++m_pos;
            return sequence('}', [this] { return string() && take(':') && value(); });
        }
        if (c == '[') {
            ++m_pos;
            return sequence(']', [this] { return value(); });
        }
        if (c == '"') return string();
        if (c == 't') return word("true");
        if (c == 'f') return word("false");
        if (c == 'n') return word("null");
        // Whatever is left is tried as a number, which fails unless it starts with a digit or a
        // minus.
        return number();
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

}  // namespace cli::test
