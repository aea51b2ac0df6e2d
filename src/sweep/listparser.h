#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sweep/listfile.h"

namespace sweep {

inline constexpr std::size_t kMaxListEntries = 1001;

// The outcome of reading one frequency list file. Its size does not grow with the file: a file of
// millions of bad lines keeps only the first few line numbers, and the counts are 64-bit.
struct ListLoad {
    static constexpr std::size_t kKeptSkippedLines = 5;

    ListFile::Status file = ListFile::Status::Missing;
    std::uint64_t fileSize = 0;               // bytes, when the file was found
    std::vector<double> frequencies;          // at most kMaxListEntries, in file order
    std::vector<std::uint64_t> lines;         // the line (1-based) of each of the frequencies
    std::uint64_t ignoredFrequencies = 0;     // numbers beyond kMaxListEntries
    std::vector<std::uint64_t> skippedLines;  // the first kKeptSkippedLines such lines (1-based)
    std::uint64_t skippedLineCount = 0;       // lines holding an item that is not a frequency
    std::uint64_t skippedItems = 0;

    bool opened() const { return file == ListFile::Status::Open; }
};

// Reads list-file bytes as they come: numbers separated by line breaks or commas, blanks and
// quotation marks around them, a UTF-8 byte-order mark at the start. An item that is not a
// number, or a frequency whose whole megahertz do not fit in a unit's command, is skipped.
class ListParser {
  public:
    void feed(std::string_view bytes);
    // Ends the last item and hands over what was read.
    ListLoad finish();

  private:
    void consume(char c);
    void finishItem();
    void accept(std::string_view item);
    void skip();

    ListLoad m_load;
    std::string m_item;
    bool m_overlong = false;
    std::uint64_t m_line = 1;
    std::uint64_t m_lastSkippedLine = 0;
    std::size_t m_byteOrderMarkSeen = 0;  // bytes of a possible byte-order mark held back
    bool m_pastStart = false;
};

}  // namespace sweep
