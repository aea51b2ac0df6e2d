#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sweep {

inline constexpr std::size_t kMaxListEntries = 1001;

// The outcome of reading one frequency list file.
struct ListLoad {
    bool opened = false;
    std::vector<double> frequencies;  // at most kMaxListEntries, in file order
    int ignoredFrequencies = 0;       // numbers beyond kMaxListEntries
    std::vector<int> skippedLines;    // 1-based lines holding an item that is not a number
    int skippedItems = 0;
};

// The list file of a unit: the serial number followed by "FreqList.txt", in UTF-8 (the serial
// number is unit text, see unit/unittext.h). Characters that would make the serial number more
// than a plain name in the current directory, and control characters, become "_".
std::string listFileName(std::string_view serialNumber);

// Reads a list file: numbers separated by line breaks or commas.
ListLoad readFrequencyList(const std::string& fileName);

// Creates the file empty when it does not exist and leaves an existing file unchanged.
// Returns false when it can neither be opened nor created.
bool createListFile(const std::string& fileName);

}  // namespace sweep
