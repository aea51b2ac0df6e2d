#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <string>

#include "scpi/commandset.h"
#include "scpi/connectionstate.h"
#include "scpi/serveroptions.h"

namespace scpi {

// One client connection: reads newline-terminated program messages, runs them in order and
// sends the answers of each message as one line, ";" between the answers of its queries.
class Session : public std::enable_shared_from_this<Session> {
  public:
    // onReplied runs each time a reply has gone to the client.
    Session(asio::ip::tcp::socket socket, CommandSet& commands, const ServerOptions& options,
            ServerLog log, std::function<void()> onClosed, std::function<void()> onReplied);
    ~Session();

    void start();
    void close(const std::string& reason);
    const std::string& peer() const { return m_peer; }
    const std::shared_ptr<ConnectionState>& state() const { return m_state; }

  private:
    asio::awaitable<void> serve();
    asio::awaitable<void> watchIdle();
    asio::awaitable<void> runMessage(std::string_view line);

    asio::ip::tcp::socket m_socket;
    CommandSet& m_commands;
    const ServerOptions& m_options;
    ServerLog m_log;
    std::function<void()> m_onClosed;
    std::function<void()> m_onReplied;
    std::shared_ptr<ConnectionState> m_state = std::make_shared<ConnectionState>();
    asio::steady_timer m_idleTimer;
    std::chrono::steady_clock::time_point m_idleDeadline;
    bool m_waitingForInput = false;
    bool m_closed = false;
    std::string m_input;
    std::string m_peer;
};

}  // namespace scpi
