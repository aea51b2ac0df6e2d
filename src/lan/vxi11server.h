#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lan/portmapper.h"
#include "lan/vxi11protocol.h"
#include "lan/waitlist.h"
#include "scpi/acceptor.h"
#include "scpi/connectionstate.h"
#include "scpi/servecommand.h"
#include "scpi/server.h"

namespace lan {

class Vxi11Connection;

// One VXI-11 link: a client's hold on one unit. Its SCPI runs through the server's one command
// set with the unit's one instrument state (error queue, status registers, pending *OPC,
// sweep), as a raw-socket client's does.
struct Vxi11Link {
    std::int32_t id = 0;
    int unit = 0;  // 1-based, as INSTrument:NSELect counts
    std::string device;
    const Vxi11Connection* owner = nullptr;
    std::string address;  // the owner's client address
    std::shared_ptr<scpi::ConnectionState> state = std::make_shared<scpi::ConnectionState>();
    std::string input;               // a message's bytes until its end
    std::deque<std::string> output;  // answers, each ended by a line feed, not yet read
    std::size_t outputBytes = 0;
    bool running = false;          // a message of the link runs now
    int liveRuns = 0;              // its runs not yet ended, a cleared one among them
    std::uint64_t generation = 0;  // a device_clear or the link's end abandons the run going on
    std::uint64_t aborts = 0;      // device_abort calls on the abort channel
    bool destroyed = false;
};

// What the VXI-11 clients have made the server hold at most, for tests and benchmarks.
struct Vxi11Peaks {
    std::size_t links = 0;
    std::size_t recordBytes = 0;
    std::size_t outputBytes = 0;
};

// The VXI-11 face of `quor serve`: the core channel (links, device_write/read, status byte,
// trigger, clear, locks) and the abort channel, each a TCP listener, every link sharing the
// units' instrument state with the raw socket's clients. Runs on the server's network thread.
class Vxi11Server : public scpi::ServerFace {
  public:
    using Clock = std::chrono::steady_clock;

    // Binds both channels at once; throws asio::system_error when it cannot.
    explicit Vxi11Server(scpi::Server& server);
    ~Vxi11Server() override;

    // Records longer than this (a device_write of maxLineBytes and its header) are refused.
    static constexpr std::size_t kRecordHeadroom = 1024;
    static constexpr std::size_t kMaxFragments = 64;
    // A record begun must end within this, or its connection is closed.
    static constexpr std::chrono::seconds kRecordTime{10};
    // Runs of one link still going (a cleared one waits for a sweep's end) before a write waits.
    static constexpr int kMaxRunsPerLink = 4;
    // The unread answers a link keeps; beyond, an answer is dropped with -223.
    static constexpr std::size_t kMaxOutputBytes = 256 * 1024;
    // The largest piece of an answer one device_read returns.
    static constexpr std::size_t kMaxReadBytes = 1024 * 1024;

    // The links one connection, or one client address, may hold: half of the links, at
    // least 4, so one client cannot take them all.
    std::size_t maxLinksPerClient() const;

    std::uint16_t corePort() const { return m_corePort; }
    std::uint16_t abortPort() const { return m_abortPort; }
    std::string address() const { return m_address; }
    // Starts accepting; tells the portmapper when the options ask for it (`portmapper` points
    // tests at one of their own).
    void start(std::optional<PortmapperRegistration> portmapper = std::nullopt);
    // Closes both channels and every connection, and takes the portmapper's mapping back.
    void stop() override;

    std::size_t linkCount() const { return m_links.size(); }
    // Connections of the core channel, and of the abort channel (capped on their own, so silent
    // abort connections cannot keep a client from the core channel).
    std::size_t connectionCount() const { return m_coreAcceptor.count(); }
    std::size_t abortConnectionCount() const { return m_abortAcceptor.count(); }
    const Vxi11Peaks& peaks() const { return m_peaks; }
    bool registeredWithPortmapper() const { return m_portmapper && m_portmapper->isSet(); }

  private:
    friend class Vxi11Connection;
    enum class Channel { Core, Abort };

    void startConnection(asio::ip::tcp::socket socket, scpi::Acceptor::Slot slot, Channel channel);
    // The reply record of one call record (empty: none is sent).
    asio::awaitable<std::string> handle(Vxi11Connection& connection, Channel channel,
                                        const std::string& record);
    asio::awaitable<std::string> handleCore(const Vxi11Connection& connection,
                                            std::uint32_t procedure, vxi11::CoreRequest request);
    std::string handleAbort(const Vxi11Connection& connection, const vxi11::LinkArgs& args);

    asio::awaitable<std::string> createLink(const Vxi11Connection& connection,
                                            const vxi11::CreateLinkArgs& args);
    asio::awaitable<std::string> write(Vxi11Link& link, const vxi11::WriteArgs& args);
    asio::awaitable<std::string> read(Vxi11Link& link, const vxi11::ReadArgs& args);
    asio::awaitable<std::string> generic(Vxi11Link& link, vxi11::Procedure procedure,
                                         const vxi11::GenericArgs& args);
    asio::awaitable<std::string> lock(Vxi11Link& link, const vxi11::LockArgs& args);
    std::string unlock(Vxi11Link& link);
    std::string destroyLink(std::int32_t id);

    // The unit a create_link device name stands for ("inst0", "inst_10237"); 0 for none.
    int unitOf(const std::string& device);
    std::shared_ptr<Vxi11Link> linkOf(const Vxi11Connection& connection, std::int32_t id);
    // Waits until `ready`, the deadline or an abort of the link: None, IoTimeout or Abort.
    template <typename Ready>
    asio::awaitable<vxi11::Error> waitFor(Vxi11Link& link, std::uint32_t timeoutMs, Ready ready);
    // Whether the link may use its unit now, waiting for another link's lock when asked to.
    asio::awaitable<vxi11::Error> access(Vxi11Link& link, std::uint32_t flags,
                                         std::uint32_t lockTimeoutMs);
    // Runs a message's lines in the background, in order, their answers to the link's output.
    void startRun(const std::shared_ptr<Vxi11Link>& link, std::string message);
    asio::awaitable<void> run(std::shared_ptr<Vxi11Link> link, std::string message,
                              std::uint64_t generation);
    // One message's answer through the shared command set, for the status byte and trigger.
    asio::awaitable<std::optional<std::string>> ask(Vxi11Link& link, std::string_view message);
    void abandonRun(Vxi11Link& link);
    void connectionClosed(const Vxi11Connection& connection);

    scpi::Server& m_server;
    std::string m_address;
    scpi::Acceptor m_coreAcceptor;
    scpi::Acceptor m_abortAcceptor;
    std::uint16_t m_corePort = 0;
    std::uint16_t m_abortPort = 0;
    std::map<std::int32_t, std::shared_ptr<Vxi11Link>> m_links;
    std::int32_t m_nextLink = 1;
    std::map<int, std::int32_t> m_lockHolders;  // unit -> the link that holds its lock
    std::list<std::weak_ptr<Vxi11Connection>> m_connectionList;
    WaitList m_changes;
    Vxi11Peaks m_peaks;
    std::optional<PortmapperRegistration> m_portmapper;
};

// What `quor serve` makes its VXI-11 face with: a started Vxi11Server on the server's options,
// which prints "vxi-11 on ADDR:PORT abort PORT".
scpi::ServerFaceMaker vxi11Face();

}  // namespace lan
