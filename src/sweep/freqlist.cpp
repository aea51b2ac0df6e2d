#include "sweep/freqlist.h"

#include "unit/unittext.h"

namespace sweep {

namespace {

constexpr std::string_view kListSuffix = "FreqList.txt";

// Control characters (C0, DEL and the C1 range of Latin-1) and what file names cannot hold.
bool isForbiddenInName(unsigned char c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
    constexpr std::string_view kForbidden = "\\/:*?\"<>|";
    return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string listFileName(std::string_view serialNumber) {
    // Only path separators, drive and device prefixes (they need "\\" or ":"), what no file name
    // can hold and control characters are replaced. Blanks and dots stay as the unit gives them:
    // "FreqList.txt" always follows, so they never end the name, and "." or ".." followed by it
    // is a plain name in the current folder.
    std::string name(serialNumber);
    for (char& c : name) {
        if (isForbiddenInName(static_cast<unsigned char>(c))) c = '_';
    }
    return unit::utf8FromUnitText(name) + std::string(kListSuffix);
}

ListLoad readFrequencyList(const std::string& fileName) {
    ListFile file(fileName);
    ListParser parser;
    std::string chunk(64 * 1024, '\0');
    while (file.status() == ListFile::Status::Open) {
        const std::size_t got = file.read(chunk);
        if (got == 0) break;
        parser.feed(std::string_view(chunk.data(), got));
    }
    ListLoad load;
    // A file that failed or outgrew the cap while being read gives nothing rather than a part.
    if (file.status() == ListFile::Status::Open) load = parser.finish();
    load.file = file.status();
    load.fileSize = file.size();
    return load;
}

ListFile::Status createListFile(const std::string& fileName) {
    return ListFile::createEmpty(fileName);
}

}  // namespace sweep
