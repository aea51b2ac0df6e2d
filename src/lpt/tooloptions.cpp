#include "lpt/tooloptions.h"

#include <charconv>
#include <cstdio>
#include <system_error>

namespace lpt {

namespace {

constexpr long kMaxReplyChars = INT16_MAX / 8;

std::string hexAddress(std::uint16_t address) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%X", address);
    return text;
}

// Accepts decimal, 0x-prefixed hexadecimal and 0-prefixed octal, like the C library does.
long parseNumber(std::string_view option, std::string_view text, long lowest, long highest) {
    int base = 10;
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
        base = 8;
        digits.remove_prefix(1);
    }
    long value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value < lowest || value > highest) {
        throw UsageError(std::string(option) + " wants a number from " + std::to_string(lowest) +
                         " to " + std::to_string(highest) + ", not \"" + std::string(text) + "\"");
    }
    return value;
}

void finish(ToolOptions& options) {
    if (!options.command) throw UsageError("no command given");
    if (!options.statusPort) {
        if (options.dataPort == 0xFFFF) {
            throw UsageError(
                "the data register 0xFFFF leaves no room for the status register;"
                " give --status-port");
        }
        options.statusPort = static_cast<std::uint16_t>(options.dataPort + 1);
    }
}

}  // namespace

const std::string_view kToolUsage =
    "Usage: quor-lpt [options] COMMAND\n"
    "Sends COMMAND to a unit on the parallel port and prints the unit's reply.\n"
    "\n"
    "Options:\n"
    "  --port ADDR          I/O address of the port's data register (default 0x378)\n"
    "  --status-port ADDR   I/O address of the status register (default: data register + 1)\n"
    "  --force              use addresses that are not a parallel port's registers\n"
    "  --timeout MS         limit of each BUSY and DATA OUT wait in milliseconds (default 1000)\n"
    "  --reply-chars N      reply characters to clock in (default 16, the longest reply)\n"
    "  --simulate           talk to a simulated unit instead of the port\n"
    "  --log-level LEVEL    log lines of error, warning, info (default) or debug and above on\n"
    "                       standard error (debug: the ports, the bits sent, the reply);\n"
    "                       QUOR_LOG=lpt=debug,... sets an area's own level, which the option\n"
    "                       leaves as it is\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "The addresses must lie in the registers of a standard parallel port (0x378, 0x278 or 0x3BC\n"
    "and the two after each) or in a range /proc/ioports lists for parport; any other I/O port\n"
    "may belong to something else (0xCF9 resets the machine), so it takes --force.\n"
    "Direct port access needs root or the CAP_SYS_RAWIO capability.\n"
    "Example: quor-lpt --port 0x378 \"?\"\n";

ToolOptions parseToolOptions(std::span<const std::string_view> args) {
    ToolOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view value;
        bool hasValue = false;
        if (arg.starts_with("--")) {
            if (const auto equals = arg.find('='); equals != std::string_view::npos) {
                value = arg.substr(equals + 1);
                arg = arg.substr(0, equals);
                hasValue = true;
            }
        }
        auto takeValue = [&]() {
            if (hasValue) return value;
            if (i + 1 >= args.size()) throw UsageError(std::string(arg) + " needs a value");
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            options.request = ToolOptions::Request::Help;
            return options;
        } else if (arg == "--version") {
            options.request = ToolOptions::Request::Version;
            return options;
        } else if (arg == "--simulate") {
            options.simulate = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--port") {
            options.dataPort = static_cast<std::uint16_t>(parseNumber(arg, takeValue(), 0, 0xFFFF));
        } else if (arg == "--status-port") {
            options.statusPort =
                static_cast<std::uint16_t>(parseNumber(arg, takeValue(), 0, 0xFFFF));
        } else if (arg == "--timeout") {
            options.timeoutMs = parseNumber(arg, takeValue(), 1, 600000);
        } else if (arg == "--reply-chars") {
            options.replyChars = parseNumber(arg, takeValue(), 0, kMaxReplyChars);
        } else if (arg == "--log-level") {
            const std::string_view level = takeValue();
            options.logLevel = core::parseLogLevel(level);
            if (!options.logLevel) {
                throw UsageError("--log-level takes one of error, warning, info, debug, not \"" +
                                 std::string(level) + "\"");
            }
        } else if (arg == "--") {
            if (i + 1 < args.size()) {
                if (options.command || i + 2 < args.size()) {
                    throw UsageError("give exactly one command");
                }
                options.command = std::string(args[i + 1]);
            }
            break;
        } else if (arg.starts_with("--")) {
            throw UsageError("unknown option " + std::string(arg));
        } else if (options.command) {
            throw UsageError("give exactly one command (quote it if it holds blanks)");
        } else {
            options.command = std::string(arg);
        }
    }
    finish(options);
    return options;
}

void requireParallelPorts(const ToolOptions& options, std::span<const PortRange> parports) {
    if (options.simulate || options.force) return;
    const std::pair<const char*, std::uint16_t> ports[] = {{"--port", options.dataPort},
                                                           {"--status-port", *options.statusPort}};
    for (const auto& [name, address] : ports) {
        if (isParallelPortAddress(address, parports)) continue;
        throw UsageError(std::string(name) + " " + hexAddress(address) +
                         " is not a register of a parallel port (0x378, 0x278 or 0x3BC and the "
                         "two after each, or a parport range of /proc/ioports); writing to "
                         "another I/O port can disturb or reset the machine. Give --force to use "
                         "it anyway");
    }
}

}  // namespace lpt
