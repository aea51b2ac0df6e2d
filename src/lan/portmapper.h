#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lan {

// Tells this machine's portmapper (rpcbind) where a program listens, so that a client that asks
// port 111 for it (every VXI-11 client does) finds it; and takes the mapping back.
//
// On Linux it speaks to rpcbind over its local socket (/run/rpcbind.sock), the one way a stock
// rpcbind takes a mapping from a program that is not root-owned and bound below port 1024, and
// falls back to TCP at 127.0.0.1:111 (a portmapper without the local socket). On Windows there
// is only the TCP way. Each call gives up after `limit`; none ever goes beyond this machine.
class PortmapperRegistration {
  public:
    struct Result {
        bool mapped = false;
        // Why not, in words for the log; when mapped, the dead server's mapping it replaced.
        std::string detail;
    };

    PortmapperRegistration(std::uint32_t program, std::uint32_t version,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(1000))
        : m_program(program), m_version(version), m_limit(limit) {}

    // Maps the program to TCP `port` (on every address of `address`: the IPv4 address the
    // program listens at). A mapping the portmapper holds already is left alone while the
    // program answers there (another server runs), and replaced when nothing answers there.
    Result set(const std::string& address, std::uint16_t port);
    // Takes the mapping back, when set() made it.
    void unset();
    bool isSet() const { return m_set; }

    // The local socket and TCP port asked (tests point them at a portmapper of their own).
    std::string localSocket = "/run/rpcbind.sock";
    std::uint16_t tcpPort = 111;

  private:
    // Where the portmapper sends the program's clients now: the addresses to look for it at,
    // and the port (0: it maps none); nullopt when no portmapper could be asked.
    struct Mapping {
        std::vector<std::string> addresses;
        std::uint16_t port = 0;
    };
    std::optional<Mapping> currentMapping(const std::string& ownAddress) const;
    // UNSET, over the local socket (where rpcbind checks the owner) or TCP.
    void removeMapping(bool overLocal = true);

    std::uint32_t m_program;
    std::uint32_t m_version;
    std::chrono::milliseconds m_limit;
    bool m_set = false;
    bool m_setOverLocal = false;
};

}  // namespace lan
