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
    FUZZ_CHECK(name.size() == serial.size() + kSuffix.size(),
               "a serial character was dropped or added, so two serials may share a file");
    // A plain name in the current folder on Linux and Windows alike: no separator, no drive or
    // stream colon, no byte a file name cannot hold.
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(c != '/' && c != '\\' && c != ':', "a path separator or colon in the name");
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7F, "a control byte in the name");
    }
    return 0;
}
