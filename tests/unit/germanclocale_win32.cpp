#include <clocale>

#include "germanclocale.h"

namespace unit {

// Windows names its locales itself; the C runtime takes either form, depending on its age.
std::optional<std::string> germanCLocaleName() {
    for (const char* name : {"de-DE", "German_Germany.1252"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            std::setlocale(LC_ALL, "C");
            return name;
        }
    }
    return std::nullopt;
}

}  // namespace unit
