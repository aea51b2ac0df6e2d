#include "sweep/freqlist.h"

namespace sweep {

namespace {

constexpr std::string_view kListSuffix = "FreqList.txt";

bool isForbiddenInName(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return true;
    constexpr std::string_view kForbidden = "\\/:*?\"<>|";
    return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string listFileName(std::string_view serialNumber) {
    std::string name(serialNumber);
    for (char& c : name) {
        if (isForbiddenInName(static_cast<unsigned char>(c))) c = '_';
    }
    // Leading dots would make "." or ".." (or a hidden file); trailing dots and blanks are
    // dropped by Windows, so a name would silently refer to another file there.
    for (auto it = name.begin(); it != name.end() && (*it == '.' || *it == ' '); ++it) *it = '_';
    for (auto it = name.rbegin(); it != name.rend() && (*it == '.' || *it == ' '); ++it) *it = '_';
    return name + std::string(kListSuffix);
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
