#include <cerrno>
#include <cstring>
#include <filesystem>

#include "usb/tracefile.h"

namespace usb {

// In text mode, so each line ends the Windows way. The path is UTF-8, as the device paths are.
std::unique_ptr<TraceFile> TraceFile::create(const std::string& path) {
    const std::filesystem::path name(std::u8string(path.begin(), path.end()));
    std::FILE* file = ::_wfopen(name.c_str(), L"w");
    if (!file) {
        throw TraceFileError("cannot open the trace file " + path + ": " + std::strerror(errno));
    }
    return std::unique_ptr<TraceFile>(new TraceFile(file));
}

}  // namespace usb
