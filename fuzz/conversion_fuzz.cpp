// The binary text conversions: round trips on any 32-bit value and any text.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "lpt/conversion.h"

namespace {

using lpt::Conversion;
using lpt::ConversionError;
using lpt::ConversionFailure;

// An empty text passes too, because nothing foreign is found in it. Callers that need at least one
// digit test for that themselves.
bool onlyBinaryDigits(std::string_view s) {
    return s.find_first_not_of("01") == std::string_view::npos;
}

// Takes one value through DecToBin and back, then through InvertBits. The expected form is 32
// two's complement digits for a negative value and the shortest form otherwise, so 5 is "101" and
// 0 is "0".
void checkValue(std::int32_t v) {
    const std::string bits = Conversion::DecToBin(v);
    FUZZ_CHECK(onlyBinaryDigits(bits) && !bits.empty(), "DecToBin wrote a non-binary text");
    FUZZ_CHECK(Conversion::BinToDec(bits) == v, "BinToDec(DecToBin(v)) is not v");
    if (v < 0) {
        FUZZ_CHECK(bits.size() == 32, "a negative value is not 32 digits");
    } else {
        FUZZ_CHECK(v == 0 ? bits == "0" : bits.front() == '1', "DecToBin wrote a leading zero");
    }
    // InvertBits flips just the digits it is given, so the complement holds at full width alone:
    // "101" becomes "010", which is 2 and not ~5. Shorter texts are therefore exempt.
    FUZZ_CHECK(Conversion::BinToDec(Conversion::InvertBits(bits)) == ~v || bits.size() < 32,
               "inverting 32 digits is not the complement");
}

// Either outcome is checked: a refusal must have a cause in the text, and an accepted text must
// come back from DecToBin.
void checkBinToDec(std::string_view text) {
    std::int32_t value = 0;
    try {
        value = Conversion::BinToDec(text);
    } catch (const ConversionError& e) {
        const bool refusedDigit = !onlyBinaryDigits(text);
        // Digits are read from the right, so a "1" beyond the 32nd place may be met before a
        // foreign character further left.
        FUZZ_CHECK(e.failure() == ConversionFailure::OutOfRange ||
                       (refusedDigit && e.failure() == ConversionFailure::InvalidArgument),
                   "BinToDec threw the wrong failure");
        // With binary digits alone, the one valid reason to refuse is a "1" beyond the 32nd place
        // from the right. Leading zeros do not count: "1" and 32 zeros may be refused, 40 zeros
        // may not.
        if (!refusedDigit) {
            const std::size_t firstOne = text.find('1');
            FUZZ_CHECK(firstOne != std::string_view::npos && text.size() - firstOne > 32,
                       "BinToDec refused a text of 32 places");
        }
        return;
    }
    FUZZ_CHECK(onlyBinaryDigits(text), "BinToDec accepted a non-binary character");
    // DecToBin writes no leading zeros, so they are cut before comparing: "00101" must give "101".
    // A text without a "1", the empty one included, must read as 0.
    const std::size_t firstOne = text.find('1');
    const std::string_view significant =
        firstOne == std::string_view::npos ? std::string_view("0") : text.substr(firstOne);
    FUZZ_CHECK(Conversion::DecToBin(value) == significant, "BinToDec read another value");
}

void checkHexToBin(std::string_view text) {
    std::string bits;
    try {
        bits = Conversion::HexToBin(text);
    } catch (const ConversionError& e) {
        FUZZ_CHECK(e.failure() == ConversionFailure::InvalidArgument, "HexToBin's wrong failure");
        FUZZ_CHECK(text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos,
                   "HexToBin refused a hexadecimal text");
        return;
    }
    // Leading zeros stay here, unlike in DecToBin: "0F" gives "00001111".
    FUZZ_CHECK(bits.size() == 4 * text.size(), "HexToBin is not four digits per character");
    FUZZ_CHECK(onlyBinaryDigits(bits), "HexToBin wrote a non-binary text");
    // Eight hexadecimal digits fill 32 bits, the most BinToDec can return. The empty text is
    // handled apart because std::stoul throws on it, and the cast turns FFFFFFFF into -1.
    if (text.size() <= 8) {
        const auto expected = static_cast<std::int32_t>(
            text.empty() ? 0 : std::stoul(std::string(text), nullptr, 16));
        FUZZ_CHECK(Conversion::BinToDec(bits) == expected, "HexToBin wrote another value");
    }
}

void checkText(std::string_view text) {
    // The old contents show that TextToBin replaces its output: appending would break the size
    // check below.
    std::string bits = "left over";
    Conversion::TextToBin(text, bits);
    FUZZ_CHECK(bits.size() == 8 * text.size(), "TextToBin is not eight digits per character");
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The unsigned cast keeps bytes from 128 up positive, as eight binary digits read as 0 to
        // 255.
        const std::int32_t code = Conversion::BinToDec(std::string_view(bits).substr(8 * i, 8));
        FUZZ_CHECK(code == static_cast<unsigned char>(text[i]), "TextToBin wrote another code");
    }
    const std::string inverted = Conversion::InvertBits(text);
    std::size_t binaryChars = 0;
    for (char c : text) binaryChars += (c == '0' || c == '1') ? 1 : 0;
    FUZZ_CHECK(inverted.size() == binaryChars && onlyBinaryDigits(inverted),
               "InvertBits kept a non-binary character or lost a digit");
    // Foreign characters are dropped by the first inversion, so only a purely binary text can come
    // back whole.
    if (onlyBinaryDigits(text)) {
        FUZZ_CHECK(Conversion::InvertBits(inverted) == text, "inverting twice changed the text");
    }
}

}  // namespace

// The first four bytes serve twice, as a value in the machine's byte order and as part of the
// text. Shorter inputs skip the value check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= sizeof(std::uint32_t)) {
        std::uint32_t raw = 0;
        std::memcpy(&raw, data, sizeof raw);
        checkValue(static_cast<std::int32_t>(raw));
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkBinToDec(text);
    checkHexToBin(text);
    checkText(text);
    return 0;
}
