#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sweep/listfile.h"

namespace sweep {

inline constexpr std::size_t kMaxListEntries = 1001;

// What a list file's byte-order mark says it is. Only plain bytes and UTF-8 (with or without its
// mark) are read; a file the mark calls UTF-16 or UTF-32 (Windows Notepad's "Unicode" is UTF-16
// little-endian) is recognised and not read, so it is reported as what it is rather than as lines
// that hold no frequency.
enum class ListEncoding {
    Plain,
    Utf8WithMark,
    Utf16LittleEndian,
    Utf16BigEndian,
    Utf32LittleEndian,
    Utf32BigEndian
};

// "UTF-16 (little-endian)" and the like; "UTF-8" for the two read.
std::string encodingName(ListEncoding encoding);

// The outcome of reading one frequency list file. Its size does not grow with the file: a file of
// millions of bad lines keeps only the first few line numbers, and the counts are 64-bit.
struct ListLoad {
    static constexpr std::size_t kKeptSkippedLines = 5;

    ListFile::Status file = ListFile::Status::Missing;
    std::uint64_t fileSize = 0;                 // bytes, when the file was found
    std::vector<double> frequencies;            // at most kMaxListEntries, in file order
    std::vector<std::uint64_t> frequencyLines;  // the line (1-based) of each of frequencies
    ListEncoding encoding = ListEncoding::Plain;
    std::uint64_t ignoredFrequencies = 0;     // numbers beyond kMaxListEntries
    std::vector<std::uint64_t> skippedLines;  // the first kKeptSkippedLines such lines (1-based)
    std::uint64_t skippedLineCount = 0;       // lines holding an item that is not a frequency
    std::uint64_t skippedItems = 0;

    bool opened() const { return file == ListFile::Status::Open; }
    // False for a file in an encoding that is not read: it gave nothing.
    bool readableEncoding() const {
        return encoding == ListEncoding::Plain || encoding == ListEncoding::Utf8WithMark;
    }
};

// Reads list-file bytes as they come: numbers separated by line breaks or commas, blanks and
// quotation marks around them, a UTF-8 byte-order mark at the start (see ListEncoding). An item
// that is not a number, or a frequency whose whole megahertz do not fit in a unit's command, is
// skipped.
class ListParser {
  public:
    void feed(std::string_view bytes);
    // Ends the last item and hands over what was read.
    ListLoad finish();

  private:
    // Decides what the bytes held at the start are once they can only be one thing, or at the
    // end of the bytes.
    void decideStart(bool atEnd);
    void consume(char c);
    void finishItem();
    void accept(std::string_view item);
    void skip();

    ListLoad m_load;
    std::string m_item;
    bool m_overlong = false;
    std::uint64_t m_line = 1;
    std::uint64_t m_lastSkippedLine = 0;
    std::string m_start;  // the first bytes, held back while they may be a byte-order mark
    bool m_pastStart = false;
};

}  // namespace sweep
