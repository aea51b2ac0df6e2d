#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "sweep/listparser.h"
#include "sweep/sweepplan.h"

namespace sweep {
namespace {

using namespace std::string_view_literals;

ListLoad parse(const std::vector<std::string_view>& pieces) {
    ListParser parser;
    for (auto piece : pieces) parser.feed(piece);
    return parser.finish();
}

// What Windows editors save, each fed whole and a byte at a time: the marks are recognised, UTF-8
// with its mark is the same list as without, and the other encodings give no entries and a note
// that names them instead of lines skipped.
TEST(ListEncoding, ByteOrderMarksAreRecognised) {
    struct Case {
        std::string_view bytes;
        ListEncoding encoding;
        std::vector<double> frequencies;
        std::string notes;
    };
    const Case cases[] = {
        {"2000\n2100\n"sv, ListEncoding::Plain, {2000, 2100}, ""},
        {"\xEF\xBB\xBF"
         "2000\n2100\n"sv,
         ListEncoding::Utf8WithMark,
         {2000, 2100},
         ""},
        {"\xFF\xFE\x32\x00\x30\x00\x30\x00\x30\x00\r\x00\n\x00"sv,
         ListEncoding::Utf16LittleEndian,
         {},
         "UTF-16 (little-endian) text, not read: save it as UTF-8 or ANSI"},
        {"\xFE\xFF\x00\x32\x00\x30\x00\x30\x00\x30"sv,
         ListEncoding::Utf16BigEndian,
         {},
         "UTF-16 (big-endian) text, not read: save it as UTF-8 or ANSI"},
        {"\xFF\xFE\x00\x00\x32\x00\x00\x00"sv,
         ListEncoding::Utf32LittleEndian,
         {},
         "UTF-32 (little-endian) text, not read: save it as UTF-8 or ANSI"},
        {"\x00\x00\xFE\xFF\x00\x00\x00\x32"sv,
         ListEncoding::Utf32BigEndian,
         {},
         "UTF-32 (big-endian) text, not read: save it as UTF-8 or ANSI"},
        {"\xFF\xFE"sv,
         ListEncoding::Utf16LittleEndian,
         {},
         encodingRefusal(ListEncoding::Utf16LittleEndian)},
        // Bytes that only begin like a mark are content.
        {"\xFF"
         "2000\n"sv,
         ListEncoding::Plain,
         {},
         "line 1 skipped (not a frequency)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        std::vector<std::string_view> bytewise;
        for (std::size_t i = 0; i < c.bytes.size(); ++i) bytewise.push_back(c.bytes.substr(i, 1));
        for (const ListLoad& load : {parse({c.bytes}), parse(bytewise)}) {
            EXPECT_EQ(load.encoding, c.encoding);
            EXPECT_EQ(load.frequencies, c.frequencies);
            EXPECT_EQ(listLoadNotes(load), c.notes);
        }
    }
}

// Each entry keeps the line it came from, for a report that names the line.
TEST(ListEncoding, EntriesKeepTheirLines) {
    const ListLoad load =
        parse({"\xEF\xBB\xBF"
               "2000\n\nabc\n2100, 2200\n\"2300\"\n"});
    EXPECT_EQ(load.frequencies, (std::vector<double>{2000, 2100, 2200, 2300}));
    EXPECT_EQ(load.frequencyLines, (std::vector<std::uint64_t>{1, 4, 4, 5}));
}

}  // namespace
}  // namespace sweep
