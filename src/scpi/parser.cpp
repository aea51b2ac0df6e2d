#include "scpi/parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "instrument/errorqueue.h"

namespace scpi {

namespace {

constexpr std::size_t kMaxMnemonic =
    12;  // IEEE 488.2: a program mnemonic has at most 12 characters
constexpr int kMaxHeaderSuffix = 1'000'000;

bool isAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// IEEE 488.2 white space: every control character but the line feed, and the space.
bool isWhite(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 && c != '\n';
}
char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

}  // namespace

class MessageReader::Impl {
  public:
    explicit Impl(std::string_view line) : m_text(line) { skipWhite(); }

    std::optional<ProgramUnit> next() {
        if (m_done || atEnd()) {
            m_done = true;
            return std::nullopt;
        }
        ProgramUnit unit;
        const std::size_t start = m_pos;
        if (!readUnit(unit)) {
            m_error->query = asksAQuestion(start);
            m_done = true;
            return std::nullopt;
        }
        skipWhite();
        if (!atEnd()) {
            if (peek() == ';') {
                ++m_pos;
                skipWhite();  // a trailing ";" ends the message like its end
            } else {
                // The unit is whole and runs; what follows it is the message's fault.
                m_error = ParseError{instrument::error::kSyntax,
                                     std::string("unexpected ") + shown(peek())};
                m_error->query = asksAQuestion(m_pos);
                m_done = true;
            }
        }
        return unit;
    }

    const std::optional<ParseError>& error() const { return m_error; }
    std::size_t nodesCopied() const { return m_nodesCopied; }

  private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    char peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0';
    }
    void skipWhite() {
        while (!atEnd() && isWhite(peek())) ++m_pos;
    }
    // A character quoted for an error text: 'x', or '\x1F' for one that is not printable.
    static std::string shown(char c) {
        const auto byte = static_cast<unsigned char>(c);
        std::string text = "'";
        if (byte < 0x20 || byte >= 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            text.append("\\x").push_back(kHex[byte >> 4]);
            text.push_back(kHex[byte & 0xF]);
        } else {
            text.push_back(c);
        }
        text.push_back('\'');
        return text;
    }
    // Whether the rest of the line from `start`, which a fault keeps from running, asks a
    // question, read loosely however malformed it is: a "?" outside quoted strings.
    bool asksAQuestion(std::size_t start) const {
        char quote = '\0';
        for (std::size_t p = start; p < m_text.size(); ++p) {
            const char c = m_text[p];
            if (quote != '\0') {
                if (c == quote) quote = '\0';  // a doubled quote closes and opens again
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '?') {
                return true;
            }
        }
        return false;
    }
    bool fail(int code, std::string detail) {
        m_error = ParseError{code, std::move(detail)};
        return false;
    }

    bool readUnit(ProgramUnit& unit) {
        const std::size_t start = m_pos;
        if (!readHeader(unit)) return false;
        unit.header = std::string(m_text.substr(start, m_pos - start));
        const std::size_t beforeWhite = m_pos;
        skipWhite();
        if (atEnd() || peek() == ';') return true;
        if (m_pos == beforeWhite) {
            return fail(instrument::error::kSyntax,
                        shown(peek()) + " after the header " + unit.header);
        }
        return readParameters(unit);
    }

    bool tooDeep(std::size_t start) {
        return fail(instrument::error::kUndefinedHeader,
                    std::string(m_text.substr(start, std::min<std::size_t>(m_pos - start, 40))) +
                        " is deeper than any command");
    }

    bool readHeader(ProgramUnit& unit) {
        const std::size_t start = m_pos;
        if (peek() == '*') {
            ++m_pos;
            unit.common = true;
            HeaderNode node;
            if (!readMnemonic(node)) return false;
            unit.nodes.push_back(std::move(node));
        } else {
            const bool absolute = peek() == ':';
            if (absolute) ++m_pos;
            std::vector<HeaderNode> nodes;
            for (;;) {
                HeaderNode node;
                if (!readMnemonic(node)) return false;
                nodes.push_back(std::move(node));
                if (nodes.size() > kMaxHeaderNodes) return tooDeep(start);
                if (peek() != ':') break;
                ++m_pos;
            }
            if (!absolute) {
                if (m_path.size() + nodes.size() > kMaxHeaderNodes) return tooDeep(start);
                nodes.insert(nodes.begin(), m_path.begin(), m_path.end());
                m_nodesCopied += m_path.size();
            }
            m_path.assign(nodes.begin(), nodes.end() - 1);
            unit.nodes = std::move(nodes);
        }
        if (peek() == '?') {
            ++m_pos;
            unit.query = true;
        }
        return true;
    }

    bool readMnemonic(HeaderNode& node) {
        if (!isAlpha(peek())) {
            if (atEnd())
                return fail(instrument::error::kSyntax, "a header ends without a mnemonic");
            return fail(instrument::error::kSyntax, shown(peek()) + " where a mnemonic begins");
        }
        const std::size_t start = m_pos;
        while (isAlpha(peek()) || isDigit(peek()) || peek() == '_') ++m_pos;
        std::string_view word = m_text.substr(start, m_pos - start);
        if (word.size() > kMaxMnemonic) {
            return fail(instrument::error::kMnemonicTooLong, std::string(word.substr(0, 40)));
        }
        std::size_t digits = word.size();
        while (digits > 0 && isDigit(word[digits - 1])) --digits;
        for (char c : word.substr(0, digits)) node.mnemonic.push_back(upper(c));
        if (digits < word.size()) {
            int suffix = 0;
            const auto tail = word.substr(digits);
            const auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), suffix);
            if (ec != std::errc() || suffix > kMaxHeaderSuffix) {
                return fail(instrument::error::kHeaderSuffixOutOfRange, std::string(word));
            }
            node.suffix = suffix;
        }
        return true;
    }

    bool readParameters(ProgramUnit& unit) {
        for (;;) {
            Parameter parameter;
            if (!readParameter(parameter)) return false;
            unit.parameters.push_back(std::move(parameter));
            skipWhite();
            if (atEnd() || peek() == ';') return true;
            if (peek() != ',') {
                return fail(instrument::error::kSyntax, shown(peek()) + " after a parameter");
            }
            ++m_pos;
            skipWhite();
        }
    }

    bool readParameter(Parameter& parameter) {
        const char c = peek();
        if (isDigit(c) || c == '+' || c == '-' || c == '.') return readDecimal(parameter);
        if (c == '#') return readNonDecimal(parameter);
        if (c == '"' || c == '\'') return readString(parameter);
        if (isAlpha(c)) return readCharacter(parameter);
        if (c == '(') return fail(instrument::error::kExpressionNotAllowed, {});
        if (atEnd() || c == ',' || c == ';')
            return fail(instrument::error::kSyntax, "an empty parameter");
        return fail(instrument::error::kSyntax, shown(c) + " where a parameter begins");
    }

    bool readDecimal(Parameter& parameter) {
        parameter.kind = Parameter::Kind::Numeric;
        const std::size_t start = m_pos;
        bool negative = false;
        if (peek() == '+' || peek() == '-') {
            negative = peek() == '-';
            ++m_pos;
        }
        const std::size_t mantissa = m_pos;
        std::size_t digits = 0;
        while (isDigit(peek())) ++m_pos, ++digits;
        if (peek() == '.') {
            ++m_pos;
            while (isDigit(peek())) ++m_pos, ++digits;
        }
        if (digits == 0) return fail(instrument::error::kNumericData, "no digits in a number");
        // The exponent: "E" with optional white space and sign around it, then digits.
        std::size_t afterMantissa = m_pos;
        std::string exponent;
        {
            std::size_t p = m_pos;
            while (p < m_text.size() && isWhite(m_text[p])) ++p;
            if (p < m_text.size() && (m_text[p] == 'E' || m_text[p] == 'e')) {
                std::size_t q = p + 1;
                while (q < m_text.size() && isWhite(m_text[q])) ++q;
                std::string sign;
                if (q < m_text.size() && (m_text[q] == '+' || m_text[q] == '-')) sign = m_text[q++];
                const std::size_t first = q;
                while (q < m_text.size() && isDigit(m_text[q])) ++q;
                if (q > first) {
                    exponent = "e" + sign + std::string(m_text.substr(first, q - first));
                    afterMantissa = q;
                }
            }
        }
        m_pos = afterMantissa;
        const std::string number =
            std::string(m_text.substr(mantissa, digitsEnd(mantissa))) + exponent;
        double value = 0.0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; only a magnitude beyond the largest double is refused.
            if (isOverflow(number)) {
                return fail(instrument::error::kDataOutOfRange,
                            std::string(m_text.substr(start, m_pos - start)));
            }
            value = 0.0;
        } else if (ec != std::errc() || end != number.data() + number.size() ||
                   !std::isfinite(value)) {
            return fail(instrument::error::kNumericData,
                        std::string(m_text.substr(start, m_pos - start)));
        }
        parameter.value = negative ? -value : value;
        return readSuffix(parameter);
    }

    // An out-of-range number is too large rather than too small when its first significant digit
    // stands left of the decimal point once the exponent is applied.
    static bool isOverflow(std::string_view number) {
        const std::size_t e = number.find('e');
        const std::string_view mantissa = number.substr(0, e);
        long exponent = 0;
        if (e != std::string_view::npos) {
            std::string_view digits = number.substr(e + 1);
            const bool negative = !digits.empty() && digits.front() == '-';
            if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
                digits.remove_prefix(1);
            for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 100000L);
            if (negative) exponent = -exponent;
        }
        long position = 0;  // the first significant digit's power of ten, plus one
        bool seenPoint = false;
        bool significant = false;
        for (char c : mantissa) {
            if (c == '.') {
                seenPoint = true;
            } else if (!significant && c == '0') {
                if (seenPoint) --position;
            } else {
                significant = true;
                if (!seenPoint) ++position;
            }
        }
        return significant && position + exponent > 0;
    }

    // The end of the mantissa's digits and point, counted from its start.
    std::size_t digitsEnd(std::size_t mantissa) const {
        std::size_t p = mantissa;
        while (p < m_text.size() && (isDigit(m_text[p]) || m_text[p] == '.')) ++p;
        return p - mantissa;
    }

    bool readSuffix(Parameter& parameter) {
        std::size_t p = m_pos;
        while (p < m_text.size() && isWhite(m_text[p])) ++p;
        if (p >= m_text.size() || !isAlpha(m_text[p])) return true;
        const std::size_t start = p;
        while (p < m_text.size() && (isAlpha(m_text[p]) || m_text[p] == '/')) ++p;
        if (p - start > kMaxMnemonic) {
            return fail(instrument::error::kInvalidSuffix, std::string(m_text.substr(start, 40)));
        }
        for (char c : m_text.substr(start, p - start)) parameter.suffix.push_back(upper(c));
        m_pos = p;
        return true;
    }

    bool readNonDecimal(Parameter& parameter) {
        ++m_pos;
        int base = 0;
        switch (upper(peek())) {
            case 'H':
                base = 16;
                break;
            case 'Q':
                base = 8;
                break;
            case 'B':
                base = 2;
                break;
            default:
                if (isDigit(peek())) return fail(instrument::error::kBlockDataNotAllowed, {});
                return fail(instrument::error::kSyntax, "'#' without H, Q or B");
        }
        ++m_pos;
        const std::size_t start = m_pos;
        while (isAlpha(peek()) || isDigit(peek())) ++m_pos;
        const std::string_view digits = m_text.substr(start, m_pos - start);
        std::uint64_t value = 0;
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
            return fail(instrument::error::kNumericData,
                        std::string("#").append(digits.substr(0, 40)));
        }
        parameter.kind = Parameter::Kind::Numeric;
        parameter.value = static_cast<double>(value);
        return true;
    }

    bool readString(Parameter& parameter) {
        const char quote = peek();
        ++m_pos;
        parameter.kind = Parameter::Kind::String;
        for (;;) {
            if (atEnd())
                return fail(instrument::error::kStringData, "a string without its closing quote");
            const char c = peek();
            ++m_pos;
            if (c == quote) {
                if (peek() != quote) return true;
                ++m_pos;  // a doubled quote stands for one
            }
            parameter.text.push_back(c);
        }
    }

    bool readCharacter(Parameter& parameter) {
        const std::size_t start = m_pos;
        while (isAlpha(peek()) || isDigit(peek()) || peek() == '_') ++m_pos;
        const std::string_view word = m_text.substr(start, m_pos - start);
        if (word.size() > kMaxMnemonic)
            return fail(instrument::error::kCharacterData, std::string(word.substr(0, 40)));
        parameter.kind = Parameter::Kind::Character;
        for (char c : word) parameter.text.push_back(upper(c));
        return true;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::vector<HeaderNode> m_path;
    std::size_t m_nodesCopied = 0;
    std::optional<ParseError> m_error;
    bool m_done = false;
};

MessageReader::MessageReader(std::string_view line) : m_impl(std::make_unique<Impl>(line)) {}
MessageReader::~MessageReader() = default;

std::optional<ProgramUnit> MessageReader::next() {
    return m_impl->next();
}
const std::optional<ParseError>& MessageReader::error() const {
    return m_impl->error();
}
std::size_t MessageReader::nodesCopied() const {
    return m_impl->nodesCopied();
}

namespace {

// A string's heap bytes: none while it fits in the string itself.
std::size_t heapBytes(const std::string& text) {
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

}  // namespace

std::size_t unitBytes(const ProgramUnit& unit) {
    std::size_t bytes = sizeof(ProgramUnit) + unit.nodes.capacity() * sizeof(HeaderNode) +
                        heapBytes(unit.header) + unit.parameters.capacity() * sizeof(Parameter);
    for (const HeaderNode& node : unit.nodes) bytes += heapBytes(node.mnemonic);
    for (const Parameter& parameter : unit.parameters) {
        bytes += heapBytes(parameter.suffix) + heapBytes(parameter.text);
    }
    return bytes;
}

ProgramMessage parseMessage(std::string_view line) {
    ProgramMessage message;
    MessageReader reader(line);
    while (auto unit = reader.next()) message.units.push_back(std::move(*unit));
    message.error = reader.error();
    message.work.nodesCopied = reader.nodesCopied();
    message.work.bytesHeld =
        (message.units.capacity() - message.units.size()) * sizeof(ProgramUnit);
    for (const ProgramUnit& unit : message.units) message.work.bytesHeld += unitBytes(unit);
    if (message.error) message.work.bytesHeld += heapBytes(message.error->detail);
    return message;
}

}  // namespace scpi
