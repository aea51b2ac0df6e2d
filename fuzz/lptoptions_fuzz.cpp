// The command line of quor-lpt, which runs as root and writes to I/O ports, from any arguments;
// the bytes after the last NUL also serve as a /proc/ioports text.
#include <cstdint>
#include <string>

#include "args.h"
#include "check.h"
#include "lpt/parportranges.h"
#include "lpt/tooloptions.h"

namespace {

void checkRanges(std::string_view ioports) {
    for (const lpt::PortRange& r : lpt::parportRanges(ioports)) {
        FUZZ_CHECK(r.first <= r.last && r.last != 0, "an empty or zero parport range");
        FUZZ_CHECK(ioports.find("parport") != std::string_view::npos,
                   "a range from a text that names no parport");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto args = argumentsOf(data, size);
    if (!args.empty()) checkRanges(args.back());

    lpt::ToolOptions options;
    try {
        options = lpt::parseToolOptions(args);
    } catch (const lpt::UsageError& error) {
        FUZZ_CHECK(*error.what() != '\0', "a refusal without a reason");
        return 0;
    }
    if (options.request != lpt::ToolOptions::Request::Run) return 0;
    FUZZ_CHECK(options.command.has_value() && options.statusPort.has_value(),
               "a run without a command or a status register");
    FUZZ_CHECK(options.timeoutMs >= 1 && options.timeoutMs <= 600000, "a timeout out of range");
    FUZZ_CHECK(options.replyChars >= 0 && options.replyChars * 8 <= INT16_MAX,
               "more reply bits than the link counts");
    // With no parport known, only the standard registers pass without --force.
    try {
        lpt::requireParallelPorts(options, {});
    } catch (const lpt::UsageError&) {
        FUZZ_CHECK(!options.force && !options.simulate, "--force or --simulate refused");
        return 0;
    }
    if (!options.force && !options.simulate) {
        FUZZ_CHECK(lpt::isParallelPortAddress(options.dataPort, {}) &&
                       lpt::isParallelPortAddress(*options.statusPort, {}),
                   "a port outside the parallel ports accepted without --force");
    }
    return 0;
}
