/*
 * Maps the unit's one-byte characters to Unicode code points of the same number, and typed UTF-16
 * back to such bytes. Typed text converts as a whole or not at all: the first character above
 * U+00FF ends the conversion and is reported, and describeCharacter can put it into words.
 */
#include "unit/unittext.h"

#include <cstdio>

namespace unit {

namespace {

// Each continuation byte carries six bits, highest first: U+00E9 becomes C3 A9. Surrogates are not
// filtered here, so callers must keep them out.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool isHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

bool isLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::string utf8FromUnitText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Without the unsigned cast, a byte such as 0xE9 would turn into a huge code point where char
    // is signed.
    for (const char c : text) appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

TypedText unitTextFromUtf16(std::u16string_view typed) {
    TypedText result;
    result.text.reserve(typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const char16_t u = typed[i];
        if (u <= 0xFF) {
            result.text.push_back(static_cast<char>(u));
            continue;
        }
        char32_t c = u;
        // A character beyond U+FFFF arrives as a surrogate pair; name the character, not a half.
        if (isHighSurrogate(u) && i + 1 < typed.size() && isLowSurrogate(typed[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (typed[i + 1] - 0xDC00);
        }
        result.refused = c;
        // Drops what was already converted, so a refused text never comes back in part.
        result.text.clear();
        return result;
    }
    return result;
}

std::string describeCharacter(char32_t c) {
    std::string text = "\"";
    // A lone surrogate or a control character cannot be shown; its code alone names it.
    if (c >= 0x20 && !(c >= 0xD800 && c <= 0xDFFF) && c != 0x7F && !(c >= 0x80 && c < 0xA0)) {
        appendUtf8(text, c);
        text += "\" ";
    } else {
        text.clear();
    }
    // Room enough for any 32-bit value: eight hex digits take 13 characters with the ending NUL.
    char code[16];
    std::snprintf(code, sizeof code, "(U+%04X)", static_cast<unsigned>(c));
    return text + code;
}

}  // namespace unit
