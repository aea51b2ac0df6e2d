#include "sim/virtualunitoptions.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/logsetup.h"

namespace sim {

namespace {

constexpr std::string_view kDefaultProduct = "QUOR-2-20";
constexpr long long kDefaultSerial = 10001;
// Limits of the kernel's device record: name 128 bytes, uniq 64, both NUL terminated.
constexpr std::size_t kMaxProductLength = 127;
constexpr std::size_t kMaxSerialLength = 63;

std::optional<long long> wholeNumber(std::string_view text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// "a,b" and repeated options both add entries; empty entries are refused.
bool addList(std::string_view value, std::size_t maxLength, std::vector<std::string>& list) {
    while (true) {
        const auto comma = value.find(',');
        const auto item = value.substr(0, comma);
        if (item.empty() || item.size() > maxLength) return false;
        list.emplace_back(item);
        if (comma == std::string_view::npos) return true;
        value.remove_prefix(comma + 1);
    }
}

// The units after the last given serial number count on from it by one.
bool serialsCountOnWithinRange(const VirtualUnitOptions& options) {
    const auto given = static_cast<long long>(options.serials.size());
    if (given == 0 || options.units <= given) return true;
    const auto n = wholeNumber(options.serials.back());
    if (!n || *n < 0) return true;
    return *n <= std::numeric_limits<long long>::max() - (options.units - given);
}

}  // namespace

const char* const kVirtualUnitUsage =
    "usage: quor-virtual-unit [--units N] [--product TEXT]... [--serial TEXT]...\n"
    "                         [--latency MS] [--foreign] [--log FILE] [--log-level LEVEL]\n"
    "Creates N (1..32) virtual synthesizer units through /dev/uhid and answers their commands\n"
    "until SIGINT or SIGTERM. --product and --serial take one value per unit, repeated or as a\n"
    "comma list; the last value serves the remaining units (numeric serials count on by one).\n"
    "--foreign adds one device with the units' IDs and a foreign product string. --log writes\n"
    "each command received as \"unit<TAB>command\" (unit 0: the foreign device; control and\n"
    "non-ASCII bytes as \\xHH) into a new file, or empties an existing plain file of one link;\n"
    "a path through a symbolic link is refused. SIGUSR1 unplugs unit 1, SIGUSR2 plugs it back.\n"
    "--log-level (error, warning, info, the default, or debug) chooses the lines of the\n"
    "program's own log on standard error; QUOR_LOG=sim=debug,... gives areas levels of their\n"
    "own, which the option leaves as they are.\n"
    "Needs write access to /dev/uhid.\n";

std::string VirtualUnitOptions::productFor(int k) const {
    if (products.empty()) return std::string(kDefaultProduct);
    return products[std::min<std::size_t>(static_cast<std::size_t>(k - 1), products.size() - 1)];
}

std::string VirtualUnitOptions::serialFor(int k) const {
    if (serials.empty()) return std::to_string(kDefaultSerial + k - 1);
    const auto index = static_cast<std::size_t>(k - 1);
    if (index < serials.size()) return serials[index];
    const std::string& last = serials.back();
    const auto beyond = static_cast<long long>(index - (serials.size() - 1));
    // Bounded before adding: the parser refuses a serial that would count past the largest number.
    if (auto n = wholeNumber(last);
        n && *n >= 0 && *n <= std::numeric_limits<long long>::max() - beyond) {
        return std::to_string(*n + beyond);
    }
    // The kernel keeps 63 bytes of a serial: cut the given text, not the unit number that makes
    // each serial distinct.
    const std::string suffix = "-" + std::to_string(k);
    return last.substr(0, kMaxSerialLength - suffix.size()) + suffix;
}

std::optional<VirtualUnitOptions> parseVirtualUnitOptions(std::span<const std::string_view> args,
                                                          std::string* error) {
    VirtualUnitOptions options;
    auto fail = [error](std::string message) -> std::optional<VirtualUnitOptions> {
        if (error != nullptr) *error = std::move(message);
        return std::nullopt;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--foreign") {
            options.foreign = true;
            continue;
        }
        const bool takesValue = arg == "--units" || arg == "--product" || arg == "--serial" ||
                                arg == "--latency" || arg == "--log" || arg == "--log-level";
        if (!takesValue) return fail("unknown option '" + std::string(arg) + "'");
        if (i + 1 >= args.size()) return fail(std::string(arg) + " needs a value");
        const std::string_view value = args[++i];

        if (arg == "--units") {
            const auto n = wholeNumber(value);
            if (!n || *n < 1 || *n > VirtualUnitOptions::kMaxUnits) {
                return fail("--units takes a number from 1 to 32");
            }
            options.units = static_cast<int>(*n);
        } else if (arg == "--latency") {
            const auto ms = wholeNumber(value);
            if (!ms || *ms < 0 || *ms > 60000) {
                return fail("--latency takes milliseconds from 0 to 60000");
            }
            options.latency = std::chrono::milliseconds(*ms);
        } else if (arg == "--product") {
            if (!addList(value, kMaxProductLength, options.products)) {
                return fail("--product takes non-empty texts of at most 127 characters");
            }
        } else if (arg == "--serial") {
            if (!addList(value, kMaxSerialLength, options.serials)) {
                return fail("--serial takes non-empty texts of at most 63 characters");
            }
        } else if (arg == "--log-level") {
            options.logLevel = core::parseLogLevel(value);
            if (!options.logLevel) return fail(core::logLevelRefusal(std::string(value)));
        } else {
            if (value.empty()) return fail("--log needs a file name");
            options.logPath = value;
        }
    }
    if (!serialsCountOnWithinRange(options)) {
        return fail("--serial: counting on by one from " + options.serials.back() + " for " +
                    std::to_string(options.units) +
                    " units passes the largest serial number; give a smaller one");
    }
    return options;
}

}  // namespace sim
