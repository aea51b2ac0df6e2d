// What the link does with outside text: the product string a device reports, narrowed to one byte
// per character, and a command typed by the operator, taken as unit text and put into a report.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "unit/unittext.h"
#include "usb/usblink.h"

namespace {

// Expects the low byte of each unit, up to the first low byte of zero or 127 characters. U+0141
// thus becomes 0x41, "A".
void checkNarrowing(const std::u16string& product) {
    const std::string name = usb::narrowProductString(product);
    FUZZ_CHECK(name.size() <= 127, "a product name longer than the 256-byte buffer allows");
    FUZZ_CHECK(name.find('\0') == std::string::npos, "a product name holds a NUL");
    for (std::size_t i = 0; i < name.size(); ++i) {
        FUZZ_CHECK(static_cast<unsigned char>(name[i]) == (product[i] & 0xFF),
                   "a character is not the low byte of its UTF-16 unit");
    }
    // A name may end for three reasons: the product string ends, the limit is reached, or the next
    // low byte is zero, as in U+0100. The size comparison comes first so that the index is not
    // used at the string's end.
    FUZZ_CHECK(
        name.size() == product.size() || name.size() == 127 || (product[name.size()] & 0xFF) == 0,
        "the name stops before a unit whose low byte is zero");
}

// Follows a typed command from UTF-16 to unit text, to UTF-8 and back, and into a report. Refusal
// is all or nothing: one unit above 0xFF must leave no text to send.
void checkTypedCommand(const std::u16string& typed, std::size_t reportLength) {
    const unit::TypedText command = unit::unitTextFromUtf16(typed);
    const auto beyond =
        std::find_if(typed.begin(), typed.end(), [](char16_t u) { return u > 0xFF; });
    if (beyond != typed.end()) {
        FUZZ_CHECK(command.refused.has_value(), "a character without a Latin-1 code was taken");
        FUZZ_CHECK(command.text.empty(), "a refused command still has a text to send");
        FUZZ_CHECK(*command.refused >= 0x100, "the refused character has a Latin-1 code");
        // A high surrogate is excused because the refused character may be the whole pair: D83D
        // DE00 is U+1F600, which equals neither unit.
        FUZZ_CHECK(*command.refused == *beyond || (*beyond >= 0xD800 && *beyond <= 0xDBFF),
                   "the refused character is not the first one without a code");
        return;
    }
    FUZZ_CHECK(!command.refused, "a Latin-1 text was refused");
    FUZZ_CHECK(command.text.size() == typed.size(), "not one byte per character");
    for (std::size_t i = 0; i < typed.size(); ++i) {
        FUZZ_CHECK(static_cast<unsigned char>(command.text[i]) == typed[i],
                   "a character did not become its own code (never a stand-in such as '?')");
    }

    // Decoded by hand, so that the check does not depend on another conversion of the project.
    const std::string utf8 = unit::utf8FromUnitText(command.text);
    std::u16string back;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            back.push_back(lead);
            continue;
        }
        // C2 leads the codes 80 to BF and C3 leads C0 to FF. The length test also guards the read
        // of the next byte.
        FUZZ_CHECK((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size(),
                   "UTF-8 of a Latin-1 character is not two bytes C2/C3 xx");
        const auto next = static_cast<unsigned char>(utf8[++i]);
        FUZZ_CHECK((next & 0xC0) == 0x80, "malformed UTF-8 continuation byte");
        // For example, C3 A9 gives 3 << 6 = C0, joined with 29 to make E9.
        back.push_back(static_cast<char16_t>(((lead & 0x1F) << 6) | (next & 0x3F)));
    }
    FUZZ_CHECK(back == typed, "the UTF-8 form does not read back as the text");

    const auto report = usb::commandReport(command.text, reportLength);
    FUZZ_CHECK(report.size() == reportLength, "the report is not of the declared length");
    // An empty report has no ID byte to read, and reportLength - 1 below would wrap around to a
    // huge value.
    if (reportLength == 0) return;
    FUZZ_CHECK(report[0] == 0, "the report ID is not 0");
    // The ID takes one byte of the report. A 70-byte command sends 64 bytes in a report of 65, but
    // 9 in a report of 10.
    const std::size_t sent = std::min({command.text.size(), std::size_t{64}, reportLength - 1});
    FUZZ_CHECK(
        std::equal(report.begin() + 1, report.begin() + 1 + static_cast<long>(sent),
                   command.text.begin(),
                   [](std::uint8_t b, char c) { return b == static_cast<unsigned char>(c); }),
        "the payload is not the command's bytes");
    // Whatever the command does not fill must be zero, including the bytes past the 64th payload
    // byte in a longer report.
    FUZZ_CHECK(std::all_of(report.begin() + 1 + static_cast<long>(sent), report.end(),
                           [](std::uint8_t b) { return b == 0; }),
               "more than 64 payload bytes, or bytes beyond the command");
}

}  // namespace

// Both checks get the same units, once as a product string and once as a typed command. An input
// of exactly two bytes tests the empty text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes give the report length (0 to 511), the rest UTF-16 units.
    const std::size_t reportLength = (data[0] | (data[1] << 8)) % 512;
    std::u16string units;
    // Units are read low byte first, so 41 01 is U+0141 on any machine. An odd last byte is
    // ignored.
    for (std::size_t i = 2; i + 1 < size; i += 2) {
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    checkNarrowing(units);
    checkTypedCommand(units, reportLength);
    return 0;
}
