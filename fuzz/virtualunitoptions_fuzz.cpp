// The command line of quor-virtual-unit, which runs as root, from any arguments.
#include <cstdint>
#include <string>

#include "args.h"
#include "check.h"
#include "sim/virtualunitoptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto args = argumentsOf(data, size);
    std::string error;
    const auto options = sim::parseVirtualUnitOptions(args, &error);
    if (!options) {
        FUZZ_CHECK(!error.empty(), "a refusal without a reason");
        return 0;
    }
    FUZZ_CHECK(options->units >= 1 && options->units <= sim::VirtualUnitOptions::kMaxUnits,
               "a unit count outside 1 to 32");
    FUZZ_CHECK(options->latency.count() >= 0 && options->latency.count() <= 60000,
               "a latency outside 0 to 60000 ms");
    // What goes into the kernel's device record must fit it whole, or two units could share a
    // serial number once cut.
    for (int k = 1; k <= options->units; ++k) {
        const std::string product = options->productFor(k);
        const std::string serial = options->serialFor(k);
        FUZZ_CHECK(!product.empty() && product.size() <= 127, "a product string that does not fit");
        FUZZ_CHECK(!serial.empty() && serial.size() <= 63, "a serial number that does not fit");
    }
    return 0;
}
