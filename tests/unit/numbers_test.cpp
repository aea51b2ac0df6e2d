/*
 * Pins how numbers become text and text becomes numbers for the unit and its window. Formatting
 * works on a value's 15-digit decimal form, which hides binary tails such as that of 0.1 + 0.2.
 * Reading comes in several degrees of strictness: strictNumber takes a whole number or nothing,
 * leadingNumber takes the number at the front, and lenientNumber also skips blanks inside it. The
 * last test repeats key cases under a German locale, since none of this may depend on the
 * process's decimal sign.
 */
#include "unit/numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale>
#include <optional>
#include <ostream>
#include <string>

#include "germanclocale.h"

namespace unit {
namespace {

using namespace std::string_literals;

struct PatternCase {
    double value;
    Pattern pattern;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PatternCase. Without it a failed case would be listed as raw bytes.
void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << c.value << " in pattern " << static_cast<int>(c.pattern);
}

class FormatPatternTest : public ::testing::TestWithParam<PatternCase> {};

// Runs once for each PatternCase listed in the instantiation below; a new case needs only a new
// entry there.
TEST_P(FormatPatternTest, WritesFixedDecimals) {
    const PatternCase& c = GetParam();
    EXPECT_EQ(formatPattern(c.value, c.pattern), c.expected) << c.value;
}

// Why the 15-digit form matters: 0.15 is stored slightly below 0.15, so rounding the stored value
// would give 0.1. Its 15-digit form is exactly 0.15, a half, which goes to 0.2. The same form
// turns 123456789012345678 into 123456789012346 followed by three zeros.
INSTANTIATE_TEST_SUITE_P(
    Patterns, FormatPatternTest,
    ::testing::Values(
        // "##0.0" keeps one integer digit
        PatternCase{10, Pattern::Level, "10.0"}, PatternCase{0.5, Pattern::Level, "0.5"},
        PatternCase{-5, Pattern::Level, "-5.0"}, PatternCase{0, Pattern::Level, "0.0"},
        // halves judged on the 15-digit decimal form, away from zero
        PatternCase{0.15, Pattern::Level, "0.2"}, PatternCase{-0.15, Pattern::Level, "-0.2"},
        PatternCase{0.05, Pattern::Level, "0.1"}, PatternCase{0.04999, Pattern::Level, "0.0"},
        PatternCase{9.96, Pattern::Level, "10.0"}, PatternCase{-99.95, Pattern::Level, "-100.0"},
        // a value that rounds to zero carries no sign
        PatternCase{-0.04, Pattern::Level, "0.0"}, PatternCase{-0.0, Pattern::Level, "0.0"},
        PatternCase{-0.04, Pattern::Power, ".0"},
        // "#" patterns write no integer digit for a zero integer part
        PatternCase{-10, Pattern::Power, "-10.0"}, PatternCase{0.5, Pattern::Power, ".5"},
        PatternCase{-0.5, Pattern::Power, "-.5"}, PatternCase{0, Pattern::Power, ".0"},
        PatternCase{0.96, Pattern::Power, "1.0"}, PatternCase{12345, Pattern::Power, "12345.0"},
        PatternCase{100, Pattern::Ref, "100.0"}, PatternCase{50, Pattern::Dwell, "50.0"},
        PatternCase{2000, Pattern::Freq3, "2000.000"},
        PatternCase{18000.5, Pattern::Freq3, "18000.500"},
        PatternCase{2.0005, Pattern::Freq3, "2.001"},
        PatternCase{4500.1, Pattern::Freq6, "4500.100000"},
        PatternCase{2000.0 + 0.1 + 0.1 + 0.1, Pattern::Freq6, "2000.300000"},
        PatternCase{0.0000005, Pattern::Freq6, ".000001"},
        PatternCase{1e-300, Pattern::Freq6, ".000000"},
        PatternCase{1e20, Pattern::Freq6, "100000000000000000000.000000"},
        PatternCase{123456789012345678.0, Pattern::Level, "123456789012346000.0"}));

TEST(FormatPattern, HugeAndNonFiniteValuesDoNotBreakIt) {
    const std::string max = formatPattern(std::numeric_limits<double>::max(), Pattern::Freq6);
    // 309 integer digits, then the point and six decimals.
    EXPECT_EQ(max.size(), 309u + 7u);
    EXPECT_EQ(max.substr(0, 15), "179769313486232");
    EXPECT_EQ(formatPattern(std::numeric_limits<double>::infinity(), Pattern::Level), "inf");
    EXPECT_EQ(formatPattern(std::numeric_limits<double>::quiet_NaN(), Pattern::Level), "nan");
}

struct ApplyCase {
    // A std::string and not a character pointer, because several cases carry NULs that must
    // survive into the comparison.
    std::string text;
    Pattern pattern;
    std::string expected;
};

// Text that is one number up to its first NUL is formatted anew; anything else comes back
// unchanged, so a reply such as N/A stays readable. The two ends of the range differ: 1e-400 reads
// as 0, while 1e400 is not accepted as a number and is returned as it stands.
TEST(ApplyPattern, ReadsStrictlyUpToTheFirstNul) {
    const ApplyCase cases[] = {
        {"10", Pattern::Level, "10.0"},
        {"  -10  ", Pattern::Power, "-10.0"},
        {"2000\0\0\0\0"s, Pattern::Freq3, "2000.000"},
        {"4500.1\0garbage"s, Pattern::Freq6, "4500.100000"},
        {"+5", Pattern::Level, "5.0"},
        {"5.", Pattern::Level, "5.0"},
        {".5", Pattern::Level, "0.5"},
        {"1e3", Pattern::Freq3, "1000.000"},
        {"1.5E-1", Pattern::Level, "0.2"},
        {"1e-400", Pattern::Level, "0.0"},
        // not numbers: returned as given, NULs included
        {"", Pattern::Level, ""},
        {"N/A", Pattern::Freq6, "N/A"},
        {"\0\0\0"s, Pattern::Level, "\0\0\0"s},
        {"\0"
         "12"s,
         Pattern::Level,
         "\0"
         "12"s},
        {"12abc\0"s, Pattern::Level, "12abc\0"s},
        {"1 2", Pattern::Level, "1 2"},
        {"1,5", Pattern::Level, "1,5"},
        {"5e", Pattern::Level, "5e"},
        {".", Pattern::Level, "."},
        {"-", Pattern::Level, "-"},
        {"+-5", Pattern::Level, "+-5"},
        {"1e400", Pattern::Level, "1e400"},
        {"-1e400", Pattern::Level, "-1e400"},
        {"inf", Pattern::Level, "inf"},
        {"nan", Pattern::Level, "nan"},
        {"0x10", Pattern::Level, "0x10"},
        {"10.0 MHz", Pattern::Level, "10.0 MHz"},
    };
    for (const ApplyCase& c : cases) {
        EXPECT_EQ(applyPattern(c.text, c.pattern), c.expected) << '"' << c.text << '"';
    }
}

// Formatting text that is already formatted must change nothing. The hard cases are .0, which has
// no integer digit, and the largest double, whose 15-digit text lies above what a double can hold
// and must still be read.
TEST(ApplyPattern, EveryPatternReadsBackStrictly) {
    const double values[] = {0,
                             -0.0,
                             0.5,
                             -0.5,
                             0.15,
                             -0.04,
                             9.96,
                             12345,
                             1e20,
                             -1e-300,
                             1e300,
                             4500.1,
                             -99.95,
                             0.0000005,
                             2.0005,
                             1e-7,
                             123.456789,
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             4.9e-324};
    const Pattern patterns[] = {Pattern::Freq6, Pattern::Freq3, Pattern::Dwell,
                                Pattern::Ref,   Pattern::Power, Pattern::Level};
    for (double v : values) {
        for (Pattern p : patterns) {
            const std::string once = formatPattern(v, p);
            // Needed before the next check: applyPattern returns unreadable text unchanged, so
            // that comparison alone would pass even if the text were no number.
            ASSERT_TRUE(strictNumber(once).has_value()) << once;
            EXPECT_EQ(applyPattern(once, p), once) << v;
        }
    }
}

// Blanks, tabs and line breaks are dropped even between digits, so " 1 2.5" reads as 12.5. An
// exponent without digits is left out: 5e+ gives 5. The result is finite in each case here, as
// text without a number gives 0 and overflow gives the largest magnitude with its sign.
TEST(LenientNumber, IgnoresBlanksAndStopsAtTheFirstOtherCharacter) {
    const std::pair<std::string, double> cases[] = {
        {"12.5", 12.5},
        {" 1 2.5", 12.5},
        {"\t-3\n.5", -3.5},
        {"12abc", 12},
        {"1e3x", 1000},
        {"5e", 5},
        {"5e+", 5},
        {"2e-2", 0.02},
        {".5", 0.5},
        {"1,5", 1},
        {"2000\0"
         "5"s,
         2000},
        {"+7", 7},
        // texts that begin with no number read as 0
        {"", 0},
        {"abc", 0},
        {".", 0},
        {"+-5", 0},
        {"inf", 0},
        {"nan", 0},
        {"0x1A", 0},
        {"\0"
         "5"s,
         0},
        // out of range: largest finite magnitude, or zero below the smallest
        {"1e400", std::numeric_limits<double>::max()},
        {"-1e400", -std::numeric_limits<double>::max()},
        {"1e-400", 0},
        {"1e99999999999999999999", std::numeric_limits<double>::max()},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(lenientNumber(text), expected) << '"' << text << '"';
    }
}

// Blanks may surround the number but not split it, and a NUL is not accepted as its end;
// applyPattern is the one that stops there. 1.79769313486232e308 is the 15-digit form of the
// largest double and a little above it, so it is read as that double, while one more in the last
// digit is refused.
TEST(StrictNumber, AcceptsOnlyOneNumberWithBlanksAround) {
    const std::pair<std::string, std::optional<double>> cases[] = {
        {"42", 42.0},
        {"  -3.25  ", -3.25},
        {"1E2", 100.0},
        {"5.", 5.0},
        {"-.5", -0.5},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1 2", std::nullopt},
        {"- 5", std::nullopt},
        {"12abc", std::nullopt},
        {"5e", std::nullopt},
        {"1e400", std::nullopt},
        {"1.79769313486232e308", std::numeric_limits<double>::max()},
        {"1.79769313486233e308", std::nullopt},
        {"Infinity", std::nullopt},
        {"1\0"s, std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(strictNumber(text), expected) << '"' << text << '"';
    }
}

// Blanks in front are skipped, but one inside ends the number: "1 2" gives 1 here and 12 from
// lenientNumber. Text that starts with no number gives 0, so the caller cannot tell it from a real
// zero.
TEST(LeadingNumber, DecidesThePlusSign) {
    const std::pair<std::string, double> cases[] = {
        {"10.0", 10},
        {"+10.0", 10},
        {"  -3.5", -3.5},
        {"0.0", 0},
        {"", 0},
        {"N/A", 0},
        {"1 2", 1},
        {"10.0 MHz", 10},
        {".5", 0.5},
        {"-.0", 0},
        {"1e400", std::numeric_limits<double>::max()},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(leadingNumber(text), expected) << '"' << text << '"';
    }
}

// At most 15 significant digits, no trailing zeros and never an exponent, so 1e-7 is written out
// in full. Negative zero loses its sign.
TEST(PlainForm, ShortestFifteenDigitTextWithoutExponent) {
    const std::pair<double, const char*> cases[] = {
        {2000, "2000"},
        {4500.1, "4500.1"},
        {12345.6789, "12345.6789"},
        {2000.0 + 0.1 + 0.1 + 0.1, "2000.3"},
        {0.1 + 0.2, "0.3"},
        {0, "0"},
        {-0.0, "0"},
        {-2.5, "-2.5"},
        {0.001, "0.001"},
        {1e-7, "0.0000001"},
        {1e20, "100000000000000000000"},
        {123456789012345678.0, "123456789012346000"},
        {1900, "1900"},
        {2050.5, "2050.5"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(plainForm(value), expected) << value;
    }
}

// The limit of 15 counts the sign and the point. -12345.1234567891 has room for 1 + 5 + 1 + 8
// characters, so it is rounded to eight decimals, one fewer than the positive value gets. Only the
// fraction may be shortened; when the integer part alone is too long, or the value is not finite,
// there is no result.
TEST(PlainFormWithin, RoundsTheFractionToFitOrRefuses) {
    const std::pair<double, std::optional<std::string>> cases[] = {
        {2050.5, "2050.5"},
        {12345.1234567891, "12345.123456789"},
        {-12345.1234567891, "-12345.12345679"},
        {1e-7, "0.0000001"},
        {-1e-15, "0"},                          // rounds to zero: no sign
        {99999999999999.9, "100000000000000"},  // the carry still fits
        {-99999999999999.9, std::nullopt},      // the carry does not
        {999999999999999.0, "999999999999999"},
        {-99999999999999.0, "-99999999999999"},
        {1e15, std::nullopt},
        {-999999999999999.0, std::nullopt},
        {1e20, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(plainFormWithin(value, 15), expected) << value;
    }
}

// Gives the double nearest to the 15-digit text, so two values that print alike also compare
// equal: 2000.2999999999997 becomes 2000.3.
TEST(RoundTo15, DropsTheBinaryTail) {
    EXPECT_EQ(roundToPlainForm(2000.0 + 0.1 + 0.1 + 0.1), 2000.3);
    EXPECT_EQ(roundToPlainForm(0.1 + 0.2), 0.3);
    EXPECT_EQ(roundToPlainForm(-1.0000000000000002), -1.0);
    EXPECT_EQ(roundToPlainForm(12345.6789), 12345.6789);
    EXPECT_EQ(roundToPlainForm(0), 0);
    // 15 digits of these give 1.79769313486232e308, which lies just above the largest double.
    constexpr double kLargest = std::numeric_limits<double>::max();
    // Reading that text back would overflow, so the result is held at the largest double, with the
    // sign kept.
    EXPECT_EQ(roundToPlainForm(1.7976931348623151e308), kLargest);
    EXPECT_EQ(roundToPlainForm(-1.7976931348623151e308), -kLargest);
    EXPECT_EQ(roundToPlainForm(kLargest), kLargest);
}

// A comma-decimal locale for the C++ side that always exists.
struct CommaPunct : std::numpunct<char> {
    // Only the decimal sign changes; digit grouping stays that of the base class, which has none.
    char do_decimal_point() const override { return ','; }
};

// Puts the process into a German locale for the test and back afterwards. The C library's locale
// comes from germanCLocaleName (germanclocale.h), which may find none.
class GermanLocale : public ::testing::Test {
  protected:
    // Looked up once for the whole suite, because the search may have to compile a locale first.
    // The search leaves the C locale at "C", so SetUp has to select the German one itself.
    static void SetUpTestSuite() { s_cLocaleName = germanCLocaleName(); }

    void SetUp() override {
        // The locale object owns the new facet and deletes it. A locale with a facet of one's own
        // has no name, so it cannot be relied on to switch the C library too; that takes the
        // setlocale call below.
        m_previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
        if (s_cLocaleName) {
            std::setlocale(LC_ALL, s_cLocaleName->c_str());
            char buf[16];
            // Proves that the comma is really in force. Otherwise the test would pass without
            // having tested anything.
            std::snprintf(buf, sizeof buf, "%.1f", 2.5);
            ASSERT_STREQ(buf, "2,5") << "the German locale does not use a decimal comma";
        } else {
            std::printf("No German C locale available; only the C++ locale is changed.\n");
        }
    }

    void TearDown() override {
        // Runs even when the check in SetUp fails, so the comma cannot leak into later tests.
        std::setlocale(LC_ALL, "C");
        std::locale::global(m_previous);
    }

    // Static because SetUpTestSuite runs before any test object exists; inline lets it be defined
    // here in the class.
    static inline std::optional<std::string> s_cLocaleName;
    std::locale m_previous;
};

// Both directions must ignore the locale. Written numbers keep the point, and a comma on input is
// no decimal sign: "4500,1" comes back unchanged and "2,5" reads as 2.
TEST_F(GermanLocale, TextsKeepThePoint) {
    EXPECT_EQ(plainForm(4500.1), "4500.1");
    EXPECT_EQ(formatPattern(2.5, Pattern::Level), "2.5");
    EXPECT_EQ(applyPattern("4500.1", Pattern::Freq6), "4500.100000");
    EXPECT_EQ(applyPattern("4500,1", Pattern::Freq6), "4500,1");
    EXPECT_EQ(lenientNumber("2.5"), 2.5);
    EXPECT_EQ(lenientNumber("2,5"), 2);
    EXPECT_EQ(strictNumber("-7.25"), -7.25);
    EXPECT_EQ(leadingNumber("0.5 dB"), 0.5);
    EXPECT_EQ(roundToPlainForm(0.1 + 0.2), 0.3);
}

}  // namespace
}  // namespace unit
