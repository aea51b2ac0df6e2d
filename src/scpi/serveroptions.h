#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace scpi {

struct ServerOptions {
    static constexpr std::uint16_t kDefaultPort = 5025;  // the LAN instruments' raw SCPI port

    std::string address = "127.0.0.1";  // only this machine's clients unless told otherwise
    std::uint16_t port = kDefaultPort;  // 0: any free port (tests)
    std::size_t maxClients = 16;
    std::chrono::seconds idleTimeout{600};  // zero: never
    std::size_t maxLineBytes = 64 * 1024;
    bool allowRaw = true;   // DIAG:RAW (--no-raw turns it off)
    bool readOnly = false;  // --read-only: queries only, nothing that changes a unit
};

// Where the server says what happened: connections, refusals, closings and their reasons.
using ServerLog = std::function<void(const std::string&)>;

}  // namespace scpi
