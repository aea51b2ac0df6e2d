#include "scpi/server.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "scpi/errorqueue.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace scpi {

bool reachableBeyondLoopback(const std::string& address) {
    asio::error_code ec;
    const asio::ip::address parsed = asio::ip::make_address(address, ec);
    if (ec) return true;
    if (parsed.is_v6() && parsed.to_v6().is_v4_mapped()) {
        return !asio::ip::make_address_v4(asio::ip::v4_mapped, parsed.to_v6()).is_loopback();
    }
    return !parsed.is_loopback();
}

Server::Server(asio::io_context& io, LinkThread& link, ServerOptions options, ServerLog log)
    : m_io(io),
      m_options(std::move(options)),
      m_log(std::move(log)),
      m_link(link),
      m_commands(m_instruments, link, [this] { adoptUnits(); }),
      m_acceptor(io) {
    keepClientsWithinFileLimit();
    m_commands.restrict({m_options.allowRaw, !m_options.readOnly});
    adoptUnits();
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(m_options.address),
                                           m_options.port);
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    m_port = m_acceptor.local_endpoint().port();
}

Server::~Server() {
    *m_alive = false;
    stop();
}

void Server::start() {
    m_log("serving " + std::to_string(m_instruments.size()) + " unit(s) on " + m_options.address +
          ":" + std::to_string(m_port));
    if (reachableBeyondLoopback(m_options.address)) {
        m_log("warning: listening on " + m_options.address +
              ", beyond this machine: anyone who can reach port " + std::to_string(m_port) +
              " can set and sweep the units, and there is no password; serve a shared network "
              "only behind a firewall that admits the test hosts");
    }
    asio::co_spawn(m_io, acceptClients(), asio::detached);
}

// A handler that throws (an allocation that failed inside a read) unwinds out of the
// io_context; the operation it belonged to is gone, and with it the session that waited for it,
// which frees its slot. The server logs it and goes on serving the others.
void Server::run() {
    while (!m_io.stopped()) {
        try {
            if (m_io.poll() > 0) continue;
            if (std::chrono::steady_clock::now() - m_lastReply < kReplyWatch) continue;
            m_io.run_one();
        } catch (const std::exception& e) {
            m_log(std::string("a fault in the server: ") + e.what() + "; serving on");
        }
    }
}

void Server::stop() {
    asio::error_code ignored;
    m_acceptor.close(ignored);
    for (auto& weak : m_sessions) {
        if (auto session = weak.lock()) session->close("the server stops");
    }
    m_sessions.clear();
    for (auto& instrument : m_instruments) instrument->sweep().stop();
}

void Server::adoptUnits() {
    const std::uint64_t discoveries = m_link.discoveries();
    if (discoveries == m_discoveriesSeen) return;
    const bool atStart = m_discoveriesSeen == 0;
    m_discoveriesSeen = discoveries;
    for (const std::string& note : m_link.discoveryNotes()) m_log(note);
    const std::vector<UnitIdentity> units = m_link.units();
    // The link lists the units it remembers, by number; a number it left out is vacant.
    std::vector<const UnitIdentity*> byNumber(m_instruments.size() + 1, nullptr);
    for (const UnitIdentity& identity : units) {
        const auto n = static_cast<std::size_t>(identity.number);
        if (n >= byNumber.size()) byNumber.resize(n + 1, nullptr);
        byNumber[n] = &identity;
    }
    for (std::size_t n = 1; n < byNumber.size(); ++n) {
        const UnitIdentity* identity = byNumber[n];
        if (n <= m_instruments.size()) {
            Instrument& instrument = *m_instruments[n - 1];
            const std::string name =
                "unit " + std::to_string(n) + " (" + instrument.identity().path + ")";
            if (!identity) {
                if (!instrument.vacant()) {
                    m_log(name + " forgotten: more than " +
                          std::to_string(LinkThread::kMaxGoneUnits) + " units are gone");
                    instrument.forgotten();
                }
                continue;
            }
            if (identity->entry != instrument.identity().entry) {
                instrument.rediscovered(*identity);
                m_log("unit " + std::to_string(n) + " (" + identity->path + ") found");
                continue;
            }
            if (identity->present != instrument.identity().present)
                m_log(name + (identity->present ? " is back" : " is gone"));
            instrument.rediscovered(*identity);
            continue;
        }
        UnitIdentity vacant;
        vacant.number = static_cast<int>(n);
        vacant.present = false;
        auto instrument = std::make_unique<Instrument>(m_io.get_executor(), m_link,
                                                       identity ? *identity : vacant);
        instrument->sweep().setFaultHandler(
            [this, number = static_cast<int>(n)](const std::string& what) {
                sweepLost(number, what);
            });
        m_instruments.push_back(std::move(instrument));
        if (identity && !atStart)
            m_log("unit " + std::to_string(n) + " (" + identity->path + ") found");
    }
    for (const auto& changed : m_unitWatchers) changed();
}

// A sweep that loses its unit ends in the background; it is an error of that unit, in the queue
// every client addressing the unit reads.
void Server::sweepLost(int number, const std::string& what) {
    m_log("sweep ended: " + what);
    auto& instrument = *m_instruments[static_cast<std::size_t>(number - 1)];
    instrument.status().fail(error::kHardware, what + "; the sweep ended");
}

// Each client takes a descriptor; at the process's limit accept fails at once for as long as
// the clients stay, so a server that tried again at once would spin. The limit is read once:
// --max-clients stays below it with a reserve, and a failed accept waits before the next.
void Server::keepClientsWithinFileLimit() {
#if !defined(_WIN32)
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    const auto files = static_cast<std::size_t>(limit.rlim_cur);
    std::size_t most = files > 2 * kDescriptorReserve ? files - kDescriptorReserve : files / 2;
    if (m_options.http.enabled) {
        // The web page's connections take descriptors of their own: at most half of them.
        const std::size_t web =
            std::max<std::size_t>(std::min(m_options.http.maxConnections, most / 2), 1);
        if (web < m_options.http.maxConnections) {
            m_log("serving at most " + std::to_string(web) +
                  " web connections at once: the process may open " + std::to_string(files) +
                  " files (ulimit -n)");
            m_options.http.maxConnections = web;
        }
        most = most > web ? most - web : 1;
    }
    if (m_options.maxClients > most) {
        m_log("serving at most " + std::to_string(most) +
              " clients at once: the process may open " + std::to_string(files) +
              " files (ulimit -n)");
        m_options.maxClients = std::max<std::size_t>(most, 1);
    }
#endif
}

asio::awaitable<void> Server::acceptClients() {
    asio::steady_timer retry(m_io);
    std::chrono::milliseconds wait = kFirstAcceptRetry;
    for (;;) {
        asio::error_code ec;
        asio::ip::tcp::socket socket =
            co_await m_acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !m_acceptor.is_open()) co_return;
        if (ec) {
            m_log("accepting a client failed: " + ec.message() + "; trying again in " +
                  std::to_string(wait.count()) + " ms");
            retry.expires_after(wait);
            co_await retry.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            wait = std::min(wait * 2, kLastAcceptRetry);
            continue;
        }
        wait = kFirstAcceptRetry;
        m_sessions.remove_if([](const std::weak_ptr<Session>& weak) { return weak.expired(); });
        if (m_clients >= m_options.maxClients) {
            asio::error_code peerError;
            const auto peer = socket.remote_endpoint(peerError);
            m_log("client " + (peerError ? std::string("?") : peer.address().to_string()) +
                  " refused: already " + std::to_string(m_clients) + " clients");
            socket.close(peerError);
            continue;
        }
        ++m_clients;
        auto session = std::make_shared<Session>(
            std::move(socket), m_commands, m_options, m_log, m_peaks,
            [this, alive = m_alive] {
                if (*alive) --m_clients;
            },
            [this, alive = m_alive] {
                if (*alive) m_lastReply = std::chrono::steady_clock::now();
            });
        m_sessions.push_back(session);
        session->start();
    }
}

}  // namespace scpi
