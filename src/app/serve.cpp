#include "serve.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "lan/vxi11server.h"
#include "scpi/servecommand.h"
#include "sim/commandlogplatform.h"
#include "sim/simhidplatform.h"
#include "usb/tracefile.h"
#include "usb/tracingplatform.h"
#include "usbplatform.h"
#include "web/webserver.h"

namespace app {

int serveCommand(const std::vector<std::string>& words) {
    scpi::ServeArguments arguments;
    try {
        arguments = scpi::parseServeArguments(words);
    } catch (const scpi::ServeUsageError& e) {
        std::cerr << "quor: " << e.what() << "\n";
        return 2;
    }
    if (arguments.help) {
        std::cout << scpi::serveUsage();
        return 0;
    }
    std::unique_ptr<sim::SimHidPlatform> simulated;
    std::unique_ptr<usb::HidPlatform> bus;
    usb::HidPlatform* platform = nullptr;
    if (arguments.simulate > 0) {
        simulated = sim::makeDemoPlatform(arguments.simulate);
        platform = simulated.get();
    } else {
        bus = makeUsbPlatform();
        platform = bus.get();
    }
    std::unique_ptr<sim::CommandLogPlatform> logged;
    if (arguments.commandLog) {
        try {
            logged = std::make_unique<sim::CommandLogPlatform>(*platform, *arguments.commandLog);
        } catch (const std::runtime_error& e) {
            std::cerr << "quor: " << e.what() << "\n";
            return 1;
        }
        platform = logged.get();
    }
    std::unique_ptr<usb::TracingPlatform> traced;
    if (const auto file =
            usb::chosenTraceFile(arguments.traceFile, std::getenv(usb::kTraceVariable))) {
        try {
            traced = usb::TracingPlatform::toFile(*platform, *file,
                                                  std::string("quor serve ") + QUOR_VERSION +
                                                      (simulated ? " (simulated units)" : ""));
        } catch (const usb::TraceFileError& e) {
            std::cerr << "quor: " << e.what() << "\n";
            return 2;
        }
        platform = traced.get();
    }
    std::function<void(int)> faultHook;
#if defined(SIGUSR1)  // Windows has no user signals, and so no such stand-in
    if (simulated) {
        // The simulated units' stand-in for pulling unit 1's cable, as quor-virtual-unit has.
        faultHook = [units = simulated.get()](int signal) {
            if (signal == SIGUSR1) units->unplug(1);
            if (signal == SIGUSR2) units->plugBack(1);
        };
    }
#endif
    std::vector<scpi::ServerFaceMaker> faces;
    if (arguments.server.vxi11.enabled) faces.push_back(lan::vxi11Face());
    if (arguments.server.http.enabled) faces.push_back(web::webFace());
    return scpi::runServer(*platform, arguments.server, std::cout, std::cerr, faultHook, faces);
}

}  // namespace app
