#pragma once

#include <string>
#include <string_view>

namespace core {

// Bytes from a unit or another process, made safe to print on a terminal or as one line of a log:
// control bytes, DEL and every byte above 0x7E become \xHH, and a backslash becomes \\ so that
// no escape can be forged (unless `escapeBackslash` is false, for text that may be printable
// already). Printable ASCII stays as it is.
inline std::string printableText(std::string_view bytes, bool escapeBackslash = true) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\' && escapeBackslash) {
            out += "\\\\";
        } else if (byte < 0x20 || byte > 0x7E) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace core
