#include "sim/simulatedplatform.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace sim {

namespace {

// A path for a message: control and non-ASCII bytes escaped, backslashes (Windows folders) kept.
std::string shownPath(const std::string& path) {
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    return out;
}

}  // namespace

std::string readFaultFile(const std::string& path) {
    const std::string name = shownPath(path);
    std::error_code ec;
    // Checked before opening: a pipe or a device would hold the program at its start.
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        throw FaultScriptError("fault script " + name + ": no such file");
    if (!std::filesystem::is_regular_file(status))
        throw FaultScriptError("fault script " + name + ": not a regular file");
    std::ifstream file(path, std::ios::binary);
    if (!file) throw FaultScriptError("fault script " + name + ": cannot be read");
    std::string text;
    text.resize(FaultScript::kMaxBytes + 1);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (file.bad()) throw FaultScriptError("fault script " + name + ": cannot be read");
    if (text.size() > FaultScript::kMaxBytes)
        throw FaultScriptError("fault script " + name + ": longer than " +
                               std::to_string(FaultScript::kMaxBytes / 1024) + " KiB");
    return text;
}

std::unique_ptr<SimHidPlatform> makeSimulatedPlatform(int n,
                                                      const std::optional<std::string>& faultFile,
                                                      const char* faultVariable) {
    auto platform = makeDemoPlatform(n);
    std::string source;
    std::string text;
    if (faultFile) {
        text = readFaultFile(*faultFile);
        source = "fault script " + shownPath(*faultFile);
    } else if (faultVariable != nullptr) {
        text = faultVariable;
        source = kFaultVariable;
    } else {
        return platform;
    }
    try {
        platform->applyFaults(FaultScript::parse(text));
    } catch (const FaultScriptError& e) {
        throw FaultScriptError(source + ": " + e.what());
    }
    return platform;
}

}  // namespace sim
