#include "scpi/server.h"

#include <algorithm>

#include "instrument/errorqueue.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace scpi {

bool reachableBeyondLoopback(const std::string& address) {
    asio::error_code ec;
    const asio::ip::address parsed = asio::ip::make_address(address, ec);
    if (ec) return true;
    // The IPv6 loopback test knows only the IPv6 loopback address, so an IPv4 one in mapped form
    // is unwrapped and tested as IPv4.
    if (parsed.is_v6() && parsed.to_v6().is_v4_mapped()) {
        return !asio::ip::make_address_v4(asio::ip::v4_mapped, parsed.to_v6()).is_loopback();
    }
    return !parsed.is_loopback();
}

Server::Server(asio::io_context& io, instrument::LinkThread& link, ServerOptions options,
               ServerLog log)
    : m_io(io),
      m_options(std::move(options)),
      m_log(std::move(log)),
      m_link(link),
      m_commands(m_instruments, link, [this] { adoptUnits(); }) {
    keepClientsWithinFileLimit();
    m_commands.restrict({m_options.allowRaw, !m_options.readOnly});
    adoptUnits();
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(m_options.address),
                                           m_options.port);
    m_acceptor = std::make_unique<Acceptor>(io, endpoint, "client", m_log);
    m_port = m_acceptor->port();
}

Server::~Server() {
    stop();
}

std::size_t Server::maxClientsPerHost() const {
    if (m_options.maxClientsPerHost > 0)
        return std::min(m_options.maxClientsPerHost, m_options.maxClients);
    return Acceptor::shareOf(m_options.maxClients);
}

void Server::start() {
    m_log("serving " + std::to_string(m_instruments.size()) + " unit(s) on " + m_options.address +
          ":" + std::to_string(m_port));
    if (reachableBeyondLoopback(m_options.address)) {
        m_log(core::LogLevel::warning,
              "listening on " + m_options.address +
                  ", beyond this machine: anyone who can reach port " + std::to_string(m_port) +
                  " can set and sweep the units, and there is no password; serve a shared network "
                  "only behind a firewall that admits the test hosts");
    }
    m_acceptor->start({m_options.maxClients, maxClientsPerHost()},
                      [this](asio::ip::tcp::socket socket, Acceptor::Slot slot) {
                          startSession(std::move(socket), std::move(slot));
                      });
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
            m_log(core::LogLevel::error,
                  std::string("a fault in the server: ") + e.what() + "; serving on");
        }
    }
}

void Server::stop() {
    m_acceptor->close();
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
    for (const std::string& note : m_link.discoveryNotes()) log(core::LogArea::usb)(note);
    const std::vector<instrument::UnitIdentity> units = m_link.units();
    // The link lists the units it remembers, by number; a number it left out is vacant.
    std::vector<const instrument::UnitIdentity*> byNumber(m_instruments.size() + 1, nullptr);
    for (const instrument::UnitIdentity& identity : units) {
        const auto n = static_cast<std::size_t>(identity.number);
        if (n >= byNumber.size()) byNumber.resize(n + 1, nullptr);
        byNumber[n] = &identity;
    }
    for (std::size_t n = 1; n < byNumber.size(); ++n) {
        const instrument::UnitIdentity* identity = byNumber[n];
        if (n <= m_instruments.size()) {
            instrument::UnitService& instrument = *m_instruments[n - 1];
            const std::string name =
                "unit " + std::to_string(n) + " (" + instrument.identity().path + ")";
            if (!identity) {
                if (!instrument.vacant()) {
                    log(core::LogArea::usb)(name + " forgotten: more than " +
                                            std::to_string(instrument::LinkThread::kMaxGoneUnits) +
                                            " units are gone");
                    instrument.forgotten();
                }
                continue;
            }
            if (identity->entry != instrument.identity().entry) {
                instrument.rediscovered(*identity);
                log(core::LogArea::usb)("unit " + std::to_string(n) + " (" + identity->path +
                                        ") found");
                continue;
            }
            if (identity->present != instrument.identity().present)
                log(core::LogArea::usb)(
                    identity->present ? core::LogLevel::info : core::LogLevel::warning,
                    name + (identity->present ? " is back" : " is gone"));
            instrument.rediscovered(*identity);
            continue;
        }
        instrument::UnitIdentity vacant;
        vacant.number = static_cast<int>(n);
        vacant.present = false;
        auto instrument = std::make_unique<instrument::UnitService>(
            m_io.get_executor(), m_link, identity ? *identity : vacant, &m_changes);
        instrument->sweep().setFaultHandler(
            [this, number = static_cast<int>(n)](const std::string& what) {
                sweepLost(number, what);
            });
        m_instruments.push_back(std::move(instrument));
        if (identity && !atStart)
            log(core::LogArea::usb)("unit " + std::to_string(n) + " (" + identity->path +
                                    ") found");
    }
    for (const auto& changed : m_unitWatchers) changed();
}

// A sweep that loses its unit ends in the background; it is an error of that unit, in the queue
// every client addressing the unit reads.
void Server::sweepLost(int number, const std::string& what) {
    log(core::LogArea::sweep)(core::LogLevel::warning, "sweep ended: " + what);
    auto& instrument = *m_instruments[static_cast<std::size_t>(number - 1)];
    instrument.status().fail(instrument::error::kHardware, what + "; the sweep ended");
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

// Sessions report their replies here only while the server stands: stop() closes every one,
// and a closed session sends nothing more.
void Server::startSession(asio::ip::tcp::socket socket, Acceptor::Slot slot) {
    m_sessions.remove_if([](const std::weak_ptr<Session>& weak) { return weak.expired(); });
    auto session = std::make_shared<Session>(std::move(socket), std::move(slot), m_commands,
                                             m_options, m_log, m_peaks, [this] { noteReply(); });
    m_sessions.push_back(session);
    session->start();
}

}  // namespace scpi
