#include "lpt/conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace lpt {
namespace {

using Failure = std::optional<ConversionFailure>;

// Runs f and gives the failure it threw, if any.
template <typename F>
Failure failureOf(F&& f) {
    try {
        f();
    } catch (const ConversionError& error) {
        return error.failure();
    }
    return std::nullopt;
}

TEST(ConversionTest, BitValueFillsTheTableOnFirstUse) {
    struct Case {
        int position;
        std::int32_t value;
        Failure failure;
    };
    const Case cases[] = {
        {0, 1, {}},
        {1, 2, {}},
        {30, 1073741824, {}},
        {31, INT32_MIN, {}},
        {32, 0, ConversionFailure::OutOfRange},
        {-1, 0, ConversionFailure::OutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        std::int32_t value = 0;
        EXPECT_EQ(failureOf([&] { value = Conversion::BitValue(c.position); }), c.failure);
        if (!c.failure) {
            EXPECT_EQ(value, c.value);
        }
    }
    for (int n = 0; n < 31; ++n) {
        EXPECT_EQ(Conversion::BitValue(n), std::int32_t{1} << n) << n;
    }
}

TEST(ConversionTest, DecToBin) {
    struct Case {
        std::int32_t value;
        std::string digits;
    };
    const Case cases[] = {
        {0, "0"},
        {1, "1"},
        {5, "101"},
        {8, "1000"},
        {-1, std::string(32, '1')},
        {-2, std::string(31, '1') + "0"},
        {INT32_MIN, "1" + std::string(31, '0')},
        {INT32_MAX, std::string(31, '1')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Conversion::DecToBin(c.value), c.digits) << c.value;
    }
}

TEST(ConversionTest, BinToDec) {
    struct Case {
        std::string digits;
        std::int32_t value;
        Failure failure;
    };
    const Case cases[] = {
        {"", 0, {}},
        {"101", 5, {}},
        {std::string(37, '0') + "101", 5, {}},
        {"1" + std::string(31, '0'), INT32_MIN, {}},
        {std::string(32, '1'), -1, {}},
        {std::string(31, '1'), INT32_MAX, {}},
        {"12", 0, ConversionFailure::InvalidArgument},
        {"1 0", 0, ConversionFailure::InvalidArgument},
        {"1" + std::string(32, '0'), 0, ConversionFailure::OutOfRange},
        {"1" + std::string(39, '0'), 0, ConversionFailure::OutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        std::int32_t value = 0;
        EXPECT_EQ(failureOf([&] { value = Conversion::BinToDec(c.digits); }), c.failure);
        if (!c.failure) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(ConversionTest, InvalidArgumentCarriesNumberFive) {
    for (const auto& attempt :
         {+[] { Conversion::BinToDec("12"); }, +[] { Conversion::HexToBin("3g"); }}) {
        try {
            attempt();
            ADD_FAILURE() << "no failure";
        } catch (const ConversionError& error) {
            EXPECT_EQ(error.number(), 5);
        }
    }
}

TEST(ConversionTest, DecToBinAndBinToDecRoundTrip) {
    for (const std::int32_t value :
         {0, 1, 2, 255, 256, 1 << 30, INT32_MAX, -1, INT32_MIN, -12345}) {
        EXPECT_EQ(Conversion::BinToDec(Conversion::DecToBin(value)), value) << value;
    }
}

TEST(ConversionTest, HexToBin) {
    struct Case {
        std::string hex;
        std::string digits;
        Failure failure;
    };
    const Case cases[] = {
        {"", "", {}},
        {"3f", "00111111", {}},
        {"A5", "10100101", {}},
        {"09aF", "0000100110101111", {}},
        {"G", "", ConversionFailure::InvalidArgument},
        {"1x", "", ConversionFailure::InvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        std::string digits;
        EXPECT_EQ(failureOf([&] { digits = Conversion::HexToBin(c.hex); }), c.failure);
        EXPECT_EQ(digits, c.digits);
    }
}

TEST(ConversionTest, InvertBitsKeepsOrderAndDropsForeignCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {{"0110", "1001"}, {"10x1", "010"}, {"", ""}, {"0001", "1110"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Conversion::InvertBits(c.in), c.out) << c.in;
    }
}

TEST(ConversionTest, TextToBinReplacesTheResult) {
    struct Case {
        std::string text;
        std::string digits;
    };
    const Case cases[] = {
        {"?", "00111111"},          {std::string(1, '\0'), "00000000"},
        {"ST", "0101001101010100"}, {"F4", "0100011000110100"},
        {"\xFF", "11111111"},       {"", ""},
    };
    for (const Case& c : cases) {
        std::string result = "stale";
        Conversion::TextToBin(c.text, result);
        EXPECT_EQ(result, c.digits) << c.text;
    }
}

}  // namespace
}  // namespace lpt
