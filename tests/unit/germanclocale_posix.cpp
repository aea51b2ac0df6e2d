#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "germanclocale.h"

namespace unit {

namespace {

constexpr const char* kName = "de_DE.UTF-8";

bool exists() {
    if (std::setlocale(LC_ALL, kName) == nullptr) return false;
    std::setlocale(LC_ALL, "C");
    return true;
}

}  // namespace

// Taken from the system or, where none is installed, compiled into a temporary folder.
std::optional<std::string> germanCLocaleName() {
    if (exists()) return kName;
    const std::string dir = ::testing::TempDir() + "unit_numbers_locale";
    setenv("LOCPATH", dir.c_str(), 1);
    if (exists()) return kName;
    const std::string cmd = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir +
                            "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0 && exists()) return kName;
    return std::nullopt;
}

}  // namespace unit
