// Sends one command to a unit over the parallel port and prints its reply.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/logger.h"
#include "core/logsetup.h"
#include "core/printabletext.h"
#include "lpt/conversion.h"
#include "lpt/conversionerror.h"
#include "lpt/link.h"
#include "lpt/linktimeout.h"
#include "lpt/lpt.h"
#include "lpt/portaccesserror.h"
#include "lpt/replytext.h"
#include "lpt/sleepingpump.h"
#include "lpt/tooloptions.h"
#include "sim/simlptport.h"
#include "sim/simlptunit.h"

#ifdef QUOR_HAVE_LINUX_PORT
#include "lpt/linuxport.h"
#endif

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// /proc/ioports of even a large machine is a few kilobytes.
constexpr std::size_t kMaxIoportsBytes = 256 * 1024;

using Options = lpt::ToolOptions;

// The parallel ports the kernel knows of; none when the list cannot be read.
std::vector<lpt::PortRange> knownParports() {
    std::ifstream in("/proc/ioports", std::ios::binary);
    std::string text(kMaxIoportsBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return lpt::parportRanges(text);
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
    if (core::logEnabled(core::LogArea::lpt, core::LogLevel::debug)) {
        char ports[64];
        std::snprintf(ports, sizeof ports, "data register 0x%X, status register 0x%X",
                      options.dataPort, *options.statusPort);
        core::logLine(core::LogArea::lpt, core::LogLevel::debug,
                      std::string(ports) + (options.simulate ? " (simulated)" : "") + ": \"" +
                          core::printableText(*options.command) + "\" as " +
                          std::to_string(digits.size()) + " bits, up to " +
                          std::to_string(options.replyChars * 8) + " reply bits");
    }
    lpt::SerialUnit unit(link, {options.dataPort, *options.statusPort});
    std::string reply =
        lpt::visibleReply(unit.transact(digits, static_cast<int>(options.replyChars * 8)));
    core::logLine(core::LogArea::lpt, core::LogLevel::debug,
                  "reply \"" + core::printableText(reply) + "\"");
    return reply;
}

int run(const Options& options) {
    lpt::SleepingPump pump;
    if (options.simulate) {
        sim::SimLptUnit unit({}, &pump);
        sim::SimLptPort port(unit, options.dataPort, *options.statusPort);
        std::cout << core::printableText(transfer(port, pump, options)) << '\n';
    } else {
        const auto port = openHardwarePort(options);
        // The reply goes to a terminal: a unit, or whatever answers there, sends no escapes to it.
        std::cout << core::printableText(transfer(*port, pump, options)) << '\n';
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    Options options;
    try {
        options = lpt::parseToolOptions(args);
        switch (options.request) {
            case Options::Request::Help:
                std::cout << lpt::kToolUsage;
                return 0;
            case Options::Request::Version:
                std::cout << "quor-lpt " << QUOR_VERSION << '\n';
                return 0;
            case Options::Request::Run:
                break;
        }
        core::startLogging("quor-lpt", options.logLevel);
        lpt::requireParallelPorts(options, knownParports());
    } catch (const lpt::UsageError& error) {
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
