#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instrument/settingoutcome.h"
#include "instrument/unitservice.h"
#include "scpi/acceptor.h"
#include "scpi/lifetime.h"
#include "scpi/servecommand.h"
#include "scpi/server.h"
#include "web/eventstream.h"
#include "web/httpmessage.h"
#include "web/webpages.h"
#include "web/webrequest.h"

namespace web {

// The web face of `quor serve`: a home page listing the units with their VISA resource strings,
// and a page per unit with its status (read again while a page asks for it) and controls for
// frequency, level, RF output and a sweep. On the server's network thread, like the other
// faces; it reads and changes the units through their services' typed reading and setters, the
// same service and state per unit as the SCPI faces.
class WebServer : public scpi::ServerFace {
  public:
    using Clock = std::chrono::steady_clock;
    // A request begun must be whole within this (a slow header or body holds nothing longer).
    static constexpr std::chrono::seconds kRequestTime{10};
    // A connection with no request under way is closed after this.
    static constexpr std::chrono::seconds kIdleTime{30};
    static constexpr std::chrono::seconds kWriteTime{10};
    // A unit's status read this recently is what every page asking now is given: however many
    // pages watch a unit, its status is read at most this often, and only while one watches.
    static constexpr std::chrono::milliseconds kStatusAge{150};

    // Binds the listening socket at once; throws asio::system_error when it cannot.
    explicit WebServer(scpi::Server& server);
    ~WebServer() override;

    void start();
    void stop() override;

    const std::string& address() const { return m_address; }
    std::uint16_t port() const { return m_port; }
    const std::string& token() const { return m_token; }
    std::size_t connectionCount() const { return m_acceptor.count(); }

    struct Peaks {
        std::size_t connections = 0;   // open at once
        std::size_t requestBytes = 0;  // held by one connection's reader
        std::size_t refusedConnections = 0;
        std::size_t statusReadings = 0;  // of all units, since the start
    };
    Peaks peaks() const;
    EventStream::Peaks eventPeaks() const { return m_events.peaks(); }
    std::size_t eventClients() const { return m_events.clients(); }
    std::size_t mostEventStreams() const { return m_events.mostClients(); }

  private:
    struct Connection;
    struct Watch;

    void startConnection(asio::ip::tcp::socket socket, scpi::Acceptor::Slot slot);
    // Looks at the server only while its connection is open: stop() closes every one.
    asio::awaitable<void> serve(std::shared_ptr<Connection> connection);
    asio::awaitable<HttpResponse> answer(const HttpRequest& request, const WebSite& site);
    // The readings and actions the pages share look at the face's lifetime after each wait.
    asio::awaitable<std::string> status(int unit);
    asio::awaitable<UnitStatus> readStatus(int unit);
    asio::awaitable<instrument::SettingOutcome> act(int unit, const WebAction& action);
    // The unit's service; nullptr for a number the server has none for.
    instrument::UnitService* service(int unit);
    asio::awaitable<Identification> identify();
    std::vector<UnitRow> rows();
    ServedAt servedAt(const HttpRequest& request) const;

    scpi::Server& m_server;
    std::string m_address;
    scpi::Acceptor m_acceptor;
    std::uint16_t m_port = 0;
    std::string m_token;
    std::vector<std::string> m_ownNames;
    std::vector<std::weak_ptr<Connection>> m_connectionList;
    std::map<int, std::shared_ptr<Watch>> m_watches;
    Peaks m_peaks;
    EventStream m_events;
    scpi::Lifetime m_lifetime;
};

// 32 bytes from the system's random source, as hex. Throws std::runtime_error when there is none.
std::string makeToken();

// The web face for `quor serve --http`: prints "web page on http://ADDR:PORT/" and tells
// `listening` (when given) the address and port it serves.
scpi::ServerFaceMaker webFace(
    std::function<void(const std::string& address, std::uint16_t port)> listening = {});

}  // namespace web
