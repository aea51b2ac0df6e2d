#include "lpt/conversion.h"

#include <cctype>
#include <utility>

namespace lpt {

std::array<std::int32_t, 32> Conversion::m_bitValues{};

std::int32_t Conversion::BitValue(int position) {
    if (m_bitValues[0] == 0) {
        m_bitValues[0] = 1;
        for (int k = 1; k <= 30; ++k) {
            m_bitValues[k] = m_bitValues[k - 1] * 2;
        }
        // Doubling entry 30 would overflow; the sign bit alone is the most negative value.
        m_bitValues[31] = INT32_MIN;
    }
    if (position < 0 || position > 31) {
        throw ConversionError(ConversionFailure::OutOfRange,
                              "bit position " + std::to_string(position) + " is outside 0 to 31");
    }
    return m_bitValues[position];
}

std::string Conversion::DecToBin(std::int32_t value) {
    std::string buffer(32, '0');
    std::int32_t w = value;
    int i = 0;
    do {
        const std::int32_t bit = BitValue(i);
        if ((w & bit) != 0) {
            buffer[31 - i] = '1';
            w ^= bit;
        }
        ++i;
    } while (w != 0);
    return buffer.substr(32 - i);
}

std::int32_t Conversion::BinToDec(std::string_view digits) {
    std::int32_t sum = 0;
    int position = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it, ++position) {
        if (*it == '1') {
            // Each position adds at most once, so the sum never overflows: the sign bit's
            // value is simply the last thing added.
            sum += BitValue(position);
        } else if (*it != '0') {
            throw ConversionError(ConversionFailure::InvalidArgument,
                                  std::string("'") + *it + "' is not a binary digit");
        }
    }
    return sum;
}

std::string Conversion::HexToBin(std::string_view hex) {
    std::string digits;
    digits.reserve(hex.size() * 4);
    for (const char c : hex) {
        const int upper = std::toupper(static_cast<unsigned char>(c));
        int value = 0;
        if (upper >= '0' && upper <= '9') {
            value = upper - '0';
        } else if (upper >= 'A' && upper <= 'F') {
            value = upper - 'A' + 10;
        } else {
            throw ConversionError(ConversionFailure::InvalidArgument,
                                  std::string("'") + c + "' is not a hexadecimal digit");
        }
        for (int bit = 3; bit >= 0; --bit) {
            digits += ((value >> bit) & 1) != 0 ? '1' : '0';
        }
    }
    return digits;
}

std::string Conversion::InvertBits(std::string_view digits) {
    std::string inverted;
    inverted.reserve(digits.size());
    for (const char c : digits) {
        if (c == '1') {
            inverted += '0';
        } else if (c == '0') {
            inverted += '1';
        }
    }
    return inverted;
}

void Conversion::TextToBin(std::string_view text, std::string& result) {
    std::string digits;
    digits.reserve(text.size() * 8);
    for (const char c : text) {
        const std::string code = DecToBin(static_cast<unsigned char>(c));
        digits.append(8 - code.size(), '0');
        digits += code;
    }
    result = std::move(digits);
}

}  // namespace lpt
