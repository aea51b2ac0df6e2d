// Sends one command to a unit over the parallel port and prints its reply.

#include <charconv>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "lpt/conversion.h"
#include "lpt/conversionerror.h"
#include "lpt/link.h"
#include "lpt/linktimeout.h"
#include "lpt/lpt.h"
#include "lpt/portaccesserror.h"
#include "lpt/replytext.h"
#include "lpt/sleepingpump.h"
#include "sim/simlptport.h"
#include "sim/simlptunit.h"

#ifdef QUOR_HAVE_LINUX_PORT
#include "lpt/linuxport.h"
#endif

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// The units answer with at most 16 characters.
constexpr long kDefaultReplyChars = 16;
constexpr long kMaxReplyChars = INT16_MAX / 8;

constexpr std::string_view kUsage =
    "Usage: quor-lpt [options] COMMAND\n"
    "Sends COMMAND to a unit on the parallel port and prints the unit's reply.\n"
    "\n"
    "Options:\n"
    "  --port ADDR          I/O address of the port's data register (default 0x378)\n"
    "  --status-port ADDR   I/O address of the status register (default: data register + 1)\n"
    "  --timeout MS         limit of each BUSY and DATA OUT wait in milliseconds (default 1000)\n"
    "  --reply-chars N      reply characters to clock in (default 16, the longest reply)\n"
    "  --simulate           talk to a simulated unit instead of the port\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "Direct port access needs root or the CAP_SYS_RAWIO capability.\n"
    "Example: quor-lpt --port 0x378 \"?\"\n";

struct Options {
    std::uint16_t dataPort = 0x378;
    std::optional<std::uint16_t> statusPort;
    long timeoutMs = 1000;
    long replyChars = kDefaultReplyChars;
    bool simulate = false;
    std::optional<std::string> command;
};

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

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

enum class Request { Run, Help, Version };

Request parseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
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
            if (hasValue) {
                return value;
            }
            if (i + 1 >= argc) {
                throw UsageError(std::string(arg) + " needs a value");
            }
            return std::string_view(argv[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            return Request::Help;
        } else if (arg == "--version") {
            return Request::Version;
        } else if (arg == "--simulate") {
            options.simulate = true;
        } else if (arg == "--port") {
            options.dataPort = static_cast<std::uint16_t>(parseNumber(arg, takeValue(), 0, 0xFFFF));
        } else if (arg == "--status-port") {
            options.statusPort =
                static_cast<std::uint16_t>(parseNumber(arg, takeValue(), 0, 0xFFFF));
        } else if (arg == "--timeout") {
            options.timeoutMs = parseNumber(arg, takeValue(), 1, 600000);
        } else if (arg == "--reply-chars") {
            options.replyChars = parseNumber(arg, takeValue(), 0, kMaxReplyChars);
        } else if (arg == "--") {
            if (i + 1 < argc) {
                if (options.command || i + 2 < argc) {
                    throw UsageError("give exactly one command");
                }
                options.command = argv[i + 1];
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
    if (!options.command) {
        throw UsageError("no command given");
    }
    if (!options.statusPort) {
        if (options.dataPort == 0xFFFF) {
            throw UsageError(
                "the data register 0xFFFF leaves no room for the status register;"
                " give --status-port");
        }
        options.statusPort = static_cast<std::uint16_t>(options.dataPort + 1);
    }
    return Request::Run;
}

std::unique_ptr<lpt::Port> openHardwarePort(const Options& options) {
#ifdef QUOR_HAVE_LINUX_PORT
    return std::make_unique<lpt::LinuxPort>(
        std::vector<std::uint16_t>{options.dataPort, *options.statusPort});
#else
    (void)options;
    throw lpt::PortAccessError("direct port access is available on x86 Linux only; try --simulate");
#endif
}

std::string transfer(lpt::Port& port, lpt::SleepingPump& pump, const Options& options) {
    const lpt::Link link{port,
                         pump,
                         {std::chrono::milliseconds(options.timeoutMs),
                          std::chrono::milliseconds(options.timeoutMs)}};
    std::string digits;
    lpt::Conversion::TextToBin(*options.command, digits);
    std::string reply;
    lpt::Busy busy;
    lpt::LptTransact(link, digits, *options.statusPort, options.dataPort,
                     static_cast<std::int16_t>(options.replyChars * 8), reply, busy);
    return lpt::visibleReply(reply);
}

int run(const Options& options) {
    lpt::SleepingPump pump;
    if (options.simulate) {
        sim::SimLptUnit unit({}, &pump);
        sim::SimLptPort port(unit, options.dataPort, *options.statusPort);
        std::cout << transfer(port, pump, options) << '\n';
    } else {
        const auto port = openHardwarePort(options);
        std::cout << transfer(*port, pump, options) << '\n';
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        switch (parseArguments(argc, argv, options)) {
            case Request::Help:
                std::cout << kUsage;
                return 0;
            case Request::Version:
                std::cout << "quor-lpt " << QUOR_VERSION << '\n';
                return 0;
            case Request::Run:
                break;
        }
    } catch (const UsageError& error) {
        std::cerr << "quor-lpt: " << error.what() << "\nTry quor-lpt --help.\n";
        return kExitUsage;
    }
    try {
        return run(options);
    } catch (const lpt::PortAccessError& error) {
        std::cerr << "quor-lpt: " << error.what() << '\n';
    } catch (const lpt::LinkTimeout& error) {
        std::cerr << "quor-lpt: " << error.what()
                  << "; check the cable, the unit's power and the port addresses\n";
    } catch (const lpt::ConversionError& error) {
        std::cerr << "quor-lpt: " << error.what() << '\n';
    }
    return kExitFailure;
}
