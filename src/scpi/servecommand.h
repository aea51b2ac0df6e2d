#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/loglevel.h"
#include "scpi/serveroptions.h"
#include "usb/hidplatform.h"

namespace scpi {

// What `quor serve` is asked for on its command line.
struct ServeArguments {
    ServerOptions server;
    int simulate = 0;                        // --simulate[=N]: N demo units instead of the USB bus
    std::optional<std::string> commandLog;   // --command-log FILE (tests): each unit command, timed
    std::optional<std::string> traceFile;    // --trace FILE: the wire trace
    std::optional<core::LogLevel> logLevel;  // --log-level LEVEL
    std::optional<std::string> faultFile;    // --simulate-faults FILE: the simulated units' faults
    bool help = false;
};

// A usage fault: the message names the option and what is wrong with it.
class ServeUsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the words of a `quor` command line whose subcommand is "serve"; the global options
// (--simulate, --help) may stand before or after it. Throws ServeUsageError.
ServeArguments parseServeArguments(const std::vector<std::string>& words);
std::string serveUsage();

class Server;

// Another face of the same units served beside the raw socket (VXI-11), over the server's one
// command set and instrument state per unit: made once the raw port is bound, stopped with it.
class ServerFace {
  public:
    virtual ~ServerFace() = default;
    virtual void stop() = 0;
};
// Makes a face of `server` and prints where it listens on `out` (one line); throws
// std::exception when it cannot listen.
using ServerFaceMaker =
    std::function<std::unique_ptr<ServerFace>(Server& server, std::ostream& out)>;

// Serves the units of a platform until SIGINT or SIGTERM: prints "listening on ADDR:PORT" on
// `out` once the port is bound, and the server's log on `err` (with options.logFilter's lines;
// the program's core::Logger writes there too while it serves). A fault hook, when given, is run
// on the units' thread for SIGUSR1 and SIGUSR2 (the simulated units' unplug and plug back).
// Each of `faces` is made after the raw socket's line, in order, and prints its own.
// Returns the exit code: 0 after a signal, 1 when a port cannot be bound.
int runServer(usb::HidPlatform& platform, const ServerOptions& options, std::ostream& out,
              std::ostream& err, std::function<void(int signal)> faultHook = {},
              const std::vector<ServerFaceMaker>& faces = {});

}  // namespace scpi
