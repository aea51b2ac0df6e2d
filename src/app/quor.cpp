// quor: the synthesizer units from the command line and from scripts.

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/interruptpump.h"
#include "cli/tool.h"
#include "cli/toolerror.h"
#include "serve.h"
#include "sim/faultscript.h"
#include "sim/simulatedplatform.h"
#include "usb/tracingplatform.h"
#include "usbplatform.h"

namespace {

std::optional<std::string> traceVariable() {
    const char* value = std::getenv(usb::kTraceVariable);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

int main(int argc, char** argv) {
    cli::InterruptPump pump;
    cli::Environment env{
        std::cout,
        std::cerr,
        isatty(STDOUT_FILENO) == 1,
        isatty(STDERR_FILENO) == 1,
        [](const cli::Options& options) -> std::unique_ptr<usb::HidPlatform> {
            if (options.simulate == 0) return app::makeUsbPlatform();
            try {
                return sim::makeSimulatedPlatform(options.simulate, options.faultFile,
                                                  std::getenv(sim::kFaultVariable));
            } catch (const sim::FaultScriptError& e) {
                throw cli::usageError(e.what());
            }
        },
        pump,
        [&pump] { return pump.interrupted(); },
        QUOR_VERSION,
        [&pump](const cli::Options&, const std::vector<std::string>& words) {
            pump.handOver();  // the server stops on Ctrl+C and SIGTERM itself
            return app::serveCommand(words);
        },
        traceVariable(),
    };
    env.in = &std::cin;
    return cli::runTool(std::vector<std::string>(argv + 1, argv + argc), env);
}
