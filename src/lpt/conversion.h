#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lpt/conversionerror.h"

namespace lpt {

// Conversions between 32-bit integers, hexadecimal text, character text and binary digit texts
// (only "0" and "1", highest bit first). Failures are thrown as ConversionError; nothing here
// prints or ends the program.
class Conversion {
  public:
    // 2 to the power position for 0 to 30; position 31 is the sign bit, -2147483648.
    // Throws ConversionError (OutOfRange) for a position outside 0 to 31.
    static std::int32_t BitValue(int position);

    // No leading zeros; "0" for 0; exactly 32 digits for a negative value.
    static std::string DecToBin(std::int32_t value);

    // Leading zeros are accepted in any number. Throws InvalidArgument (5) for a character
    // other than "0" and "1", OutOfRange for a "1" beyond the 32nd place from the right.
    static std::int32_t BinToDec(std::string_view digits);

    // Four digits per hexadecimal digit, either letter case. Throws InvalidArgument (5) for a
    // character that is not a hexadecimal digit.
    static std::string HexToBin(std::string_view hex);

    // Every "0" becomes "1" and every "1" becomes "0"; any other character is dropped.
    static std::string InvertBits(std::string_view digits);

    // Eight digits per character (its single-byte code), first character first.
    static void TextToBin(std::string_view text, std::string& result);

  private:
    // Counts as unfilled while entry 0 is 0; filled by the first BitValue.
    static std::array<std::int32_t, 32> m_bitValues;
};

}  // namespace lpt
