#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/logfilter.h"
#include "scpi/serverlog.h"

namespace scpi {

// The VXI-11 face of the server (`quor serve --vxi11`, `--no-vxi11`): each unit an instrument
// "TCPIP::host::instN::INSTR" on a core channel of its own, with its abort channel beside it.
struct Vxi11Options {
    bool enabled = true;
    std::optional<std::string> address;  // the raw socket's address unless given
    // The core channel's port; 0: any free port, which clients learn from the portmapper.
    std::uint16_t port = 0;
    bool registerWithPortmapper = true;  // --no-portmapper: clients must be told the port
    std::size_t maxLinks = 64;           // links over all VXI-11 clients at once
    // The longest io_timeout or lock_timeout a call waits for: a client that asks for longer is
    // answered with a timeout then, and may call again.
    std::chrono::milliseconds longestWait{std::chrono::minutes(2)};
};

// The web page of the server (`quor serve --http [ADDR:]PORT`): off unless asked for; with a port
// alone it is served on this machine only.
struct HttpOptions {
    bool enabled = false;
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port (tests)
    // Browsers open up to six connections to a server each; beyond this they are closed at once.
    std::size_t maxConnections = 32;
};

// The units announced on the local network over mDNS/DNS-SD (`--mdns`, `--no-mdns`).
struct MdnsOptions {
    enum class Mode {
        BeyondLoopback,  // when the server listens beyond this machine (the default)
        On,              // --mdns
        Off,             // --no-mdns
    };
    Mode mode = Mode::BeyondLoopback;
};

struct ServerOptions {
    static constexpr std::uint16_t kDefaultPort = 5025;  // the LAN instruments' raw SCPI port

    std::string address = "127.0.0.1";  // only this machine's clients unless told otherwise
    std::uint16_t port = kDefaultPort;  // 0: any free port (tests)
    std::size_t maxClients = 16;        // lowered to what the process's open-file limit allows
    // The raw socket's and each VXI-11 channel's connections from one address at once; 0:
    // half of maxClients, at least 4. One host that opens connections and leaves them idle
    // then cannot keep the others out.
    std::size_t maxClientsPerHost = 0;
    // A script's session may sit idle for as long as its author likes, as with any instrument.
    std::chrono::seconds idleTimeout{0};  // zero: never
    // A client that leaves an answer unread this long is closed: it holds its slot and its
    // buffered answer otherwise.
    std::chrono::seconds writeTimeout{10};
    // A client that begins a line and does not end it this long after is closed: a line sent a
    // byte at a time would hold its slot forever otherwise, idle time limit or not.
    std::chrono::seconds lineTimeout{10};
    std::size_t maxLineBytes = 64 * 1024;
    // The answers of one program message together, as long as the longest line; in a message
    // that asks for more the query that overflows answers 9.91E37 with -223, so what a client can
    // make the server hold, and the work of one line, stay bounded.
    std::size_t maxReplyBytes = 64 * 1024;
    bool allowRaw = true;   // DIAG:RAW (--no-raw turns it off)
    bool readOnly = false;  // --read-only: queries only, nothing that changes a unit
    // The units are simulated (--simulate): the faces say so; the units' own replies stay theirs.
    bool simulatedUnits = false;
    Vxi11Options vxi11;
    HttpOptions http;
    MdnsOptions mdns;
    // Which lines the log keeps: --log-level and QUOR_LOG.
    core::LogFilter logFilter;
};

}  // namespace scpi
