#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "instrument/changestream.h"
#include "instrument/linkthread.h"
#include "instrument/unitservice.h"
#include "scpi/acceptor.h"
#include "scpi/commandset.h"
#include "scpi/serveroptions.h"
#include "scpi/session.h"

namespace scpi {

// True when clients beyond this machine can reach a server listening at `address`.
bool reachableBeyondLoopback(const std::string& address);

// The SCPI instrument server: raw SCPI over TCP, one Session per client, the units shared by
// all of them through one LinkThread. Runs on the io_context's thread.
class Server {
  public:
    // Binds the listening socket at once; throws asio::system_error when it cannot.
    Server(asio::io_context& io, instrument::LinkThread& link, ServerOptions options,
           ServerLog log);
    ~Server();

    // How long the network thread keeps looking for work without sleeping after a reply went to a
    // client. A script's next query usually follows its reply within microseconds; found by a
    // thread that did not sleep, it is answered without waiting for a sleeping processor to be
    // woken, which on an idle machine costs tens of microseconds each time. Bounds the processor
    // time a reply costs; a server nobody queries sleeps as before.
    static constexpr std::chrono::microseconds kReplyWatch{200};

    std::uint16_t port() const { return m_port; }
    void start();
    // Runs the io_context's handlers on this thread until it stops (what io_context::run does),
    // keeping watch for kReplyWatch after each reply.
    void run();
    // Closes the listening socket and every connection, and ends the sweeps.
    void stop();

    std::size_t clientCount() const { return m_acceptor->count(); }
    // The clients served at once: --max-clients, lowered to what the open-file limit leaves.
    std::size_t maxClients() const { return m_options.maxClients; }
    // The clients one address may hold at once: --max-clients-per-host, else half of
    // maxClients, at least 4.
    std::size_t maxClientsPerHost() const;
    const SessionPeaks& peaks() const { return m_peaks; }

    // Descriptors kept free for what is not a client: the units, the trace, the logs.
    static constexpr std::size_t kDescriptorReserve = 32;
    std::vector<std::unique_ptr<instrument::UnitService>>& instruments() { return m_instruments; }

    // What another face of the same units (VXI-11) runs its clients' messages through: the one
    // command set, instrument state per unit and log shared with the raw socket's clients.
    asio::io_context& io() { return m_io; }
    CommandSet& commands() { return m_commands; }
    const ServerOptions& options() const { return m_options; }
    const ServerLog& log() const { return m_log; }
    // The log for a face of its own area (lan, web): plain lines are info lines of that area.
    ServerLog log(core::LogArea area) const { return m_log.inArea(area); }
    SessionPeaks& sessionPeaks() { return m_peaks; }
    // Every unit's sweep steps and sweep state, for the faces that follow the units.
    instrument::ChangeStream& changes() { return m_changes; }
    // Brings the instruments up to the bus's latest discovery (new units, units gone or back).
    void refreshUnits() { adoptUnits(); }
    // Runs `changed` on the network thread each time the instruments have taken in a discovery
    // (units gone, back or new), after they have.
    void watchUnits(std::function<void()> changed) { m_unitWatchers.push_back(std::move(changed)); }
    // A reply went to a client of any face: the network thread keeps watch for kReplyWatch.
    void noteReply() { m_lastReply = std::chrono::steady_clock::now(); }

  private:
    void startSession(asio::ip::tcp::socket socket, Acceptor::Slot slot);
    void keepClientsWithinFileLimit();
    // Takes in what the link's latest discovery found: units gone or back, and new units.
    void adoptUnits();
    void sweepLost(int number, const std::string& what);

    asio::io_context& m_io;
    ServerOptions m_options;
    ServerLog m_log;
    instrument::LinkThread& m_link;
    std::uint64_t m_discoveriesSeen = 0;
    instrument::ChangeStream m_changes;  // before the instruments, which publish into it
    std::vector<std::unique_ptr<instrument::UnitService>> m_instruments;
    CommandSet m_commands;
    std::unique_ptr<Acceptor> m_acceptor;
    std::uint16_t m_port = 0;
    std::chrono::steady_clock::time_point m_lastReply;
    std::list<std::weak_ptr<Session>> m_sessions;
    SessionPeaks m_peaks;
    std::vector<std::function<void()>> m_unitWatchers;
};

}  // namespace scpi
