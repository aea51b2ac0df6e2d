/*
 * Picks the library's path by platform, reads it whole and keeps the outcome for the life of the
 * process. A failed read is kept as well, so a file put there later is seen only after a restart.
 */
#include "web/chartlibrary.h"

#include <cstddef>
#include <fstream>
#include <iterator>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace web {

namespace {

// dygraph.min.js is about 130 KiB; a file far beyond that is not the library.
constexpr std::size_t kMostBytes = 2 * 1024 * 1024;

std::string libraryFile() {
#if defined(_WIN32)
    // The zip puts the library beside the program.
    std::string program(MAX_PATH, '\0');
    const DWORD length = GetModuleFileNameA(nullptr, program.data(), MAX_PATH);
    // A length that fills the buffer means the path was cut short.
    if (length == 0 || length >= MAX_PATH) return {};
    program.resize(length);
    // With no separator npos + 1 wraps to 0 and the bare file name remains.
    return program.substr(0, program.find_last_of("\\/") + 1) + "dygraph.min.js";
#elif defined(QUOR_CHART_LIBRARY)
    return QUOR_CHART_LIBRARY;
#else
    return {};
#endif
}

std::optional<std::string> readLibrary() {
    const std::string path = libraryFile();
    if (path.empty()) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text;
    char buffer[16384];
    // The last, short block fails the stream, so gcount tells whether it still brought bytes.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (text.size() > kMostBytes) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

const std::optional<std::string>& chartLibrary() {
    static const std::optional<std::string> kLibrary = readLibrary();
    return kLibrary;
}

}  // namespace web
