// The frequency list reader against any file contents, fed in pieces as reads deliver them.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "sweep/listparser.h"
#include "unit/commands.h"
#include "unit/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the piece size, so marks and items also arrive split.
    const std::size_t piece = 1 + data[0] % 16;
    const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
    sweep::ListParser parser;
    for (std::size_t at = 0; at < content.size(); at += piece) {
        parser.feed(content.substr(at, piece));
    }
    const sweep::ListLoad load = parser.finish();

    FUZZ_CHECK(load.frequencies.size() <= sweep::kMaxListEntries, "more than 1001 entries");
    for (double f : load.frequencies) {
        FUZZ_CHECK(std::isfinite(f), "a list entry is not finite");
        const std::string command = unit::frequencyCommand(unit::roundToPlainForm(f));
        FUZZ_CHECK(!command.empty() && command.size() <= unit::kMaxCommandLength,
                   "a list entry does not fit in a unit's command");
    }
    FUZZ_CHECK(load.ignoredFrequencies == 0 || load.frequencies.size() == sweep::kMaxListEntries,
               "frequencies ignored while the list has room");

    // What a load keeps does not grow with the file, however many lines it has.
    FUZZ_CHECK(load.skippedLines.size() <= sweep::ListLoad::kKeptSkippedLines,
               "more skipped line numbers kept than are shown");
    FUZZ_CHECK(load.frequencies.capacity() <= 2 * sweep::kMaxListEntries,
               "the list holds room for far more than 1001 entries");

    // Items are separated by line breaks and commas: no count may pass the number of items.
    std::uint64_t separators = 0;
    std::uint64_t lines = 1;
    for (char c : content) {
        if (c == ',' || c == '\n') ++separators;
        if (c == '\n') ++lines;
    }
    const std::uint64_t accounted =
        load.frequencies.size() + load.ignoredFrequencies + load.skippedItems;
    FUZZ_CHECK(accounted <= separators + 1, "more items counted than the file holds");
    FUZZ_CHECK(load.skippedItems >= load.skippedLineCount &&
                   load.skippedLineCount >= load.skippedLines.size() &&
                   load.skippedLineCount <= lines,
               "skipped lines and items do not add up");
    FUZZ_CHECK(load.skippedLines.size() == load.skippedLineCount ||
                   load.skippedLines.size() == sweep::ListLoad::kKeptSkippedLines,
               "a skipped line number was dropped while there was room");
    std::uint64_t previous = 0;
    for (std::uint64_t line : load.skippedLines) {
        FUZZ_CHECK(line > previous, "skipped lines are not in rising order");
        FUZZ_CHECK(line <= lines, "a skipped line beyond the file");
        previous = line;
    }
    return 0;
}
