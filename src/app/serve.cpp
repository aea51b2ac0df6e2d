#include "serve.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "core/logsetup.h"
#include "lan/announcer.h"
#include "lan/vxi11server.h"
#include "scpi/servecommand.h"
#include "scpi/server.h"
#include "sim/commandlogplatform.h"
#include "sim/faultscript.h"
#include "sim/simhidplatform.h"
#include "sim/simulatedplatform.h"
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
    arguments.server.logFilter = core::startLogging("quor serve", arguments.logLevel);
    std::unique_ptr<sim::SimHidPlatform> simulated;
    std::unique_ptr<usb::HidPlatform> bus;
    usb::HidPlatform* platform = nullptr;
    if (arguments.simulate > 0) {
        try {
            simulated = sim::makeSimulatedPlatform(arguments.simulate, arguments.faultFile,
                                                   std::getenv(sim::kFaultVariable));
        } catch (const sim::FaultScriptError& e) {
            std::cerr << "quor: " << e.what() << "\n";
            return 2;
        }
        platform = simulated.get();
        arguments.server.simulatedUnits = true;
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
    // The announcement names VXI-11's port 111 only when the portmapper there sends clients on.
    lan::Vxi11Server* vxi11 = nullptr;
    if (arguments.server.vxi11.enabled) {
        faces.push_back([&vxi11, make = lan::vxi11Face()](scpi::Server& server, std::ostream& out) {
            auto face = make(server, out);
            vxi11 = dynamic_cast<lan::Vxi11Server*>(face.get());
            return face;
        });
    }
    // The web page is announced when clients beyond this machine can reach it.
    std::optional<std::uint16_t> webPort;
    if (arguments.server.http.enabled) {
        faces.push_back(web::webFace([&webPort](const std::string& address, std::uint16_t port) {
            if (scpi::reachableBeyondLoopback(address)) webPort = port;
        }));
    }
    if (lan::announces(arguments.server)) {
        lan::AnnouncedFaces announced;
        announced.vxi11 = [&vxi11]() -> std::optional<std::uint16_t> {
            if (vxi11 && vxi11->registeredWithPortmapper()) return lan::kPortmapperPort;
            return std::nullopt;
        };
        announced.http = [&webPort] { return webPort; };
        faces.push_back(lan::announceFace(std::move(announced)));
    }
    return scpi::runServer(*platform, arguments.server, std::cout, std::cerr, faultHook, faces);
}

}  // namespace app
