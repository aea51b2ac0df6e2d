// The reading rules applied to whatever bytes a unit's reply report holds.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "unit/commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses how many characters firstChars takes, so short and long counts
    // (beyond the reply too) are both tried.
    const std::size_t n = data[0];
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string visible = unit::visibleReply(reply);
    FUZZ_CHECK(visible.find('\0') == std::string::npos, "the visible reply holds a NUL");
    FUZZ_CHECK(reply.starts_with(visible), "the visible reply is not a prefix of the reply");
    FUZZ_CHECK(visible.size() == reply.size() || reply[visible.size()] == '\0',
               "the visible reply stops before the first NUL");

    const std::string first = unit::firstChars(reply, n);
    FUZZ_CHECK(first.size() <= n, "firstChars gave more than asked");
    FUZZ_CHECK(first.size() == std::min(n, reply.size()), "firstChars gave fewer than there are");
    FUZZ_CHECK(reply.starts_with(first), "firstChars is not a prefix of the reply");

    const std::string bits = unit::statusBits(reply);
    FUZZ_CHECK(bits.size() <= 2, "the status bits are more than two characters");
    FUZZ_CHECK(reply.size() < 8 || bits == reply.substr(6, 2), "the status bits are not D1 and D0");

    const std::string trimmed = unit::trimmedReply(reply);
    FUZZ_CHECK(trimmed.find('\0') == std::string::npos, "the trimmed reply holds a NUL");
    FUZZ_CHECK(trimmed.empty() || (trimmed.front() != ' ' && trimmed.back() != ' '),
               "the trimmed reply keeps a space at an end");
    FUZZ_CHECK(visible.find(trimmed) != std::string::npos,
               "the trimmed reply is not part of the visible reply");
    return 0;
}
