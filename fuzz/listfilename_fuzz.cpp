// The list file's name from any serial-number text a unit may send.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "sweep/freqlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view serial(reinterpret_cast<const char*>(data), size);
    const std::string name = sweep::listFileName(serial);

    constexpr std::string_view kSuffix = "FreqList.txt";
    FUZZ_CHECK(name.ends_with(kSuffix), "the name does not end in FreqList.txt");
    // The name is UTF-8 of the serial's Latin-1 characters: one character (one or two bytes) for
    // each serial byte, so two serials never share a file.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if ((byte & 0xC0) != 0x80) ++characters;
        // A plain name in the current folder on Linux and Windows alike: no separator, no drive
        // or stream colon, no control character (C0, DEL, or C1 written as C2 80 to C2 9F).
        FUZZ_CHECK(byte != '/' && byte != '\\' && byte != ':',
                   "a path separator or colon in the name");
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7F, "a control byte in the name");
        if (byte == 0xC2 && i + 1 < name.size()) {
            FUZZ_CHECK(static_cast<unsigned char>(name[i + 1]) >= 0xA0, "a C1 control in the name");
        }
        FUZZ_CHECK(byte < 0xC4 || (byte & 0xC0) == 0x80, "more than Latin-1 in the name");
    }
    FUZZ_CHECK(characters == serial.size() + kSuffix.size(),
               "a serial character was dropped or added, so two serials may share a file");
    return 0;
}
