#include "scpi/httpline.h"

#include <array>
#include <cctype>

namespace scpi {

namespace {

// RFC 9110's token characters, of which a method is made.
bool isTokenCharacter(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
    return kMarks.find(c) != std::string_view::npos;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(text[k])) != prefix[k]) return false;
    }
    return true;
}

// METHOD SP request-target SP HTTP-version, the version "HTTP/" and a digit at least.
bool isRequestLine(std::string_view line) {
    const std::size_t firstSpace = line.find(' ');
    if (firstSpace == 0 || firstSpace == std::string_view::npos) return false;
    for (std::size_t k = 0; k < firstSpace; ++k) {
        if (!isTokenCharacter(line[k])) return false;
    }
    const std::size_t lastSpace = line.rfind(' ');
    if (lastSpace == firstSpace) return false;
    const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    if (target.empty() || target.find(' ') != std::string_view::npos) return false;
    const std::string_view version = line.substr(lastSpace + 1);
    return startsWithNoCase(version, "http/") && version.size() > 5 &&
           std::isdigit(static_cast<unsigned char>(version[5]));
}

bool isBrowserHeaderLine(std::string_view line) {
    constexpr std::array<std::string_view, 3> kNames = {"host:", "content-type:", "origin:"};
    for (std::string_view name : kNames) {
        if (startsWithNoCase(line, name)) return true;
    }
    return false;
}

}  // namespace

bool looksLikeHttp(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return isRequestLine(line) || isBrowserHeaderLine(line);
}

}  // namespace scpi
