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
#include "serve.h"
#include "sim/simhidplatform.h"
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
        [](int simulated) -> std::unique_ptr<usb::HidPlatform> {
            if (simulated > 0) return sim::makeDemoPlatform(simulated);
            return app::makeUsbPlatform();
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
    return cli::runTool(std::vector<std::string>(argv + 1, argv + argc), env);
}
