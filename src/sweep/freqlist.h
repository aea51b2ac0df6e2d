#pragma once

#include <string>
#include <string_view>

#include "sweep/listfile.h"
#include "sweep/listparser.h"

namespace sweep {

// The list file of a unit: the serial number followed by "FreqList.txt", in UTF-8 (the serial
// number is unit text, see unit/unittext.h). Characters that would make the serial number more
// than a plain name in the current directory, and control characters, become "_".
std::string listFileName(std::string_view serialNumber);

// Reads a list file (see ListParser). Only a regular file of at most ListFile::kMaxBytes is read;
// otherwise the load holds no entries and says why in `file`.
ListLoad readFrequencyList(const std::string& fileName);

// Creates the file empty when nothing exists under its name and leaves an existing file
// unchanged; never follows a link. Open when a regular file is there afterwards.
ListFile::Status createListFile(const std::string& fileName);

}  // namespace sweep
