#pragma once

#include <string>
#include <string_view>

namespace lpt {

// The characters of a reply's digits, eight per character, up to the first NUL character: bits
// clocked in beyond the end of a unit's answer read as 0. An incomplete last character is
// dropped. Throws ConversionError (number 5) for a character other than "0" and "1".
std::string visibleReply(std::string_view digits);

}  // namespace lpt
