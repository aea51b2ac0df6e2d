// quor-tango: the Tango device server of the synthesizer units, class QuorSynthesizer, one
// device per unit. Its own options come first; the rest is Tango's command line (the instance
// name, -nodb, -dlist, -ORBendPoint, ...).
#include <tango.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "serviceunits.h"
#include "sim/commandlogplatform.h"
#include "sim/faultscript.h"
#include "sim/simhidplatform.h"
#include "sim/simulatedplatform.h"
#include "tango/quorsynthesizerclass.h"
#include "usbplatform.h"

namespace {

tango::UnitProvider* theUnits = nullptr;

constexpr const char* kUsage =
    "Usage: quor-tango [--simulate[=N]] [--simulate-faults FILE] [--command-log FILE] INSTANCE\n"
    "       [Tango options]\n"
    "The Tango device server of the units: class QuorSynthesizer, one device per unit, bound to\n"
    "its unit by the device property SerialNumber (without a database, by its place in -dlist).\n"
    "\n"
    "  --simulate[=N]  N simulated units (1 to 32, 2 when not given) instead of the USB bus;\n"
    "                  SIGUSR1 unplugs unit 1, SIGUSR2 plugs it back\n"
    "  --simulate-faults FILE  with --simulate: the simulated units' faults, from a script\n"
    "                  (without it, from the QUOR_SIMULATE_FAULTS variable)\n"
    "  --command-log FILE  with --simulate: record each unit command with its time; the\n"
    "                  program says when the log's times begin on the monotonic clock\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "Tango options, for example: -nodb -dlist lab/synth/1,lab/synth/2\n"
    "  -ORBendPoint giop:tcp:127.0.0.1:10000\n";

struct Options {
    int simulate = 0;
    std::optional<std::string> commandLog;
    std::optional<std::string> faultFile;
    bool help = false;
    bool version = false;
    std::vector<char*> tangoArguments;
};

std::optional<int> unitCount(std::string_view text) {
    int n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || n < 1 ||
        n > 32) {
        return std::nullopt;
    }
    return n;
}

// Our options before the instance name; everything from the instance name on is Tango's.
std::optional<Options> readOptions(int argc, char** argv) {
    Options options;
    options.tangoArguments.push_back(argv[0]);
    int k = 1;
    for (; k < argc; ++k) {
        const std::string_view word = argv[k];
        if (word == "--simulate") {
            options.simulate = 2;
        } else if (word.starts_with("--simulate=")) {
            const auto n = unitCount(word.substr(11));
            if (!n) {
                std::cerr << "quor-tango: --simulate takes 1 to 32 units\n";
                return std::nullopt;
            }
            options.simulate = *n;
        } else if (word == "--command-log" || word.starts_with("--command-log=")) {
            if (word == "--command-log") {
                if (k + 1 == argc) {
                    std::cerr << "quor-tango: --command-log needs a file name\n";
                    return std::nullopt;
                }
                options.commandLog = argv[++k];
            } else {
                options.commandLog = std::string(word.substr(14));
            }
            if (options.commandLog->empty()) {
                std::cerr << "quor-tango: --command-log needs a file name\n";
                return std::nullopt;
            }
        } else if (word == "--simulate-faults" || word.starts_with("--simulate-faults=")) {
            if (word == "--simulate-faults") {
                if (k + 1 == argc) {
                    std::cerr << "quor-tango: --simulate-faults needs a file name\n";
                    return std::nullopt;
                }
                options.faultFile = argv[++k];
            } else {
                options.faultFile = std::string(word.substr(18));
            }
            if (options.faultFile->empty()) {
                std::cerr << "quor-tango: --simulate-faults needs a file name\n";
                return std::nullopt;
            }
        } else if (word == "--help" || word == "-h") {
            options.help = true;
        } else if (word == "--version") {
            options.version = true;
        } else if (word.starts_with("--")) {
            std::cerr << "quor-tango: unknown option " << word << "\n";
            return std::nullopt;
        } else {
            break;
        }
    }
    for (; k < argc; ++k) options.tangoArguments.push_back(argv[k]);
    options.tangoArguments.push_back(nullptr);
    if (options.commandLog && options.simulate == 0) {
        std::cerr << "quor-tango: --command-log records simulated units only; add --simulate\n";
        return std::nullopt;
    }
    if (options.faultFile && options.simulate == 0) {
        std::cerr << "quor-tango: --simulate-faults is for simulated units only; add --simulate\n";
        return std::nullopt;
    }
    return options;
}

#if defined(SIGUSR1)
// The simulated units' stand-in for pulling unit 1's cable, as quor serve has. The signals are
// blocked before Tango starts its threads, so only this thread takes them.
void blockUnplugSignals(sigset_t& signals) {
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void takeUnplugSignals(app::ServiceUnits& link, const sigset_t& signals,
                       sim::SimHidPlatform& units) {
    // The thread blocks every signal, so Tango's own signal thread still takes SIGINT and SIGTERM
    // (started later, from a thread that blocks the unplug signals only).
    sigset_t every;
    sigset_t before;
    sigfillset(&every);
    pthread_sigmask(SIG_SETMASK, &every, &before);
    std::thread([&link, signals, &units] {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0) continue;
            // With no exchange in flight, as a cable pulled between two reports.
            link.post([&units, signal](usb::UsbLink&) {
                if (signal == SIGUSR1) units.unplug(1);
                if (signal == SIGUSR2) units.plugBack(1);
            });
        }
    }).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
#endif

}  // namespace

// The device classes this server holds, which Tango asks for once it has started.
void Tango::DServer::class_factory() {
    add_class(tango::QuorSynthesizerClass::init(*theUnits));
}

int main(int argc, char** argv) {
    const auto options = readOptions(argc, argv);
    if (!options) return 2;
    if (options->help) {
        std::cout << kUsage;
        return 0;
    }
    if (options->version) {
        std::cout << "quor-tango " << QUOR_VERSION << "\n";
        return 0;
    }
    if (options->tangoArguments.size() < 3) {
        std::cerr << "quor-tango: no instance name\n" << kUsage;
        return 2;
    }
#if defined(SIGUSR1)
    sigset_t unplugSignals;
    if (options->simulate > 0) blockUnplugSignals(unplugSignals);
#endif
    std::unique_ptr<sim::SimHidPlatform> simulated;
    std::unique_ptr<usb::HidPlatform> realBus;
    usb::HidPlatform* platform = nullptr;
    if (options->simulate > 0) {
        try {
            simulated = sim::makeSimulatedPlatform(options->simulate, options->faultFile,
                                                   std::getenv(sim::kFaultVariable));
        } catch (const sim::FaultScriptError& e) {
            std::cerr << "quor-tango: " << e.what() << "\n";
            return 2;
        }
        platform = simulated.get();
    } else {
        realBus = app::makeUsbPlatform();
        platform = realBus.get();
    }
    std::unique_ptr<sim::CommandLogPlatform> logged;
    if (options->commandLog) {
        // The log's times count from its start: a client that times its requests against them
        // needs that start on a clock of its own (the monotonic one, as steady_clock is here).
        const auto began = std::chrono::steady_clock::now();
        try {
            logged = std::make_unique<sim::CommandLogPlatform>(*platform, *options->commandLog);
        } catch (const std::runtime_error& e) {
            std::cerr << "quor-tango: " << e.what() << "\n";
            return 1;
        }
        platform = logged.get();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.6f",
                      std::chrono::duration<double>(began.time_since_epoch()).count());
        std::cout << "quor-tango: command log " << *options->commandLog << " from " << seconds
                  << " s on the monotonic clock" << std::endl;
    }
    // The service's threads take no signal: Tango's own signal thread ends the server on
    // SIGINT and SIGTERM, and only a thread that blocks them leaves them to it.
    std::optional<app::ServiceUnits> units;
    {
        sigset_t every;
        sigset_t before;
        sigfillset(&every);
        pthread_sigmask(SIG_SETMASK, &every, &before);
        units.emplace(*platform);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    theUnits = &*units;
#if defined(SIGUSR1)
    if (simulated) takeUnplugSignals(*units, unplugSignals, *simulated);
#endif
    int tangoArgc = static_cast<int>(options->tangoArguments.size()) - 1;
    char** tangoArgv = const_cast<std::vector<char*>&>(options->tangoArguments).data();
    try {
        Tango::Util* server = Tango::Util::init(tangoArgc, tangoArgv);
        server->server_init();
        std::cout << "quor-tango: ready" << std::endl;
        server->server_run();
        server->server_cleanup();
    } catch (const std::bad_alloc&) {
        std::cerr << "quor-tango: out of memory\n";
        return 1;
    } catch (const CORBA::Exception& e) {
        Tango::Except::print_exception(e);
        return 1;
    }
    return 0;
}
