#pragma once

#include <optional>
#include <string>

namespace unit {

// The name under which setlocale finds a German C locale (decimal comma) on this system, made
// available first where the system allows it; nullopt when there is none.
std::optional<std::string> germanCLocaleName();

}  // namespace unit
