#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "scpi/commandset.h"
#include "scpi/connectionstate.h"
#include "scpi/messagerunner.h"
#include "scpi/serveroptions.h"

namespace scpi {

// One client connection: reads newline-terminated program messages, runs each unit as it is
// read and sends the answers of each message as one line, ";" between the answers of its queries.
// A client that leaves an answer unread for the write time limit is closed, as is one that leaves
// a line unended for the line time limit, and one silent for the idle time limit when there is
// one. A line the client leaves unended when it ends its side still runs.
class Session : public std::enable_shared_from_this<Session> {
  public:
    // onReplied runs each time a reply has gone to the client.
    Session(asio::ip::tcp::socket socket, CommandSet& commands, const ServerOptions& options,
            ServerLog log, SessionPeaks& peaks, std::function<void()> onClosed,
            std::function<void()> onReplied);
    ~Session();

    void start();
    void close(const std::string& reason);
    const std::string& peer() const { return m_peer; }
    const std::shared_ptr<ConnectionState>& state() const { return m_state; }

  private:
    using Clock = std::chrono::steady_clock;

    asio::awaitable<void> serve();
    // Holds the session only while it looks at it: a session whose serving coroutine is gone
    // (a handler's fault unwound it) ends, and this with it.
    static asio::awaitable<void> watchDeadlines(std::weak_ptr<Session> session,
                                                std::shared_ptr<asio::steady_timer> timer);
    // Runs the line that ends at `end` of the input (its line feed, or the input's end).
    asio::awaitable<void> runLine(std::size_t end);
    asio::awaitable<void> runMessage(std::string_view line);
    asio::awaitable<void> send(std::string text);
    // The end of whatever the connection now waits for: input, or an unread answer to go out.
    Clock::time_point deadline() const;
    void moveDeadline(Clock::time_point when);
    // A fault no client should be able to cause: the connection ends, its slot is freed.
    void fault(std::exception_ptr error);

    asio::ip::tcp::socket m_socket;
    CommandSet& m_commands;
    const ServerOptions& m_options;
    ServerLog m_log;
    SessionPeaks& m_peaks;
    std::function<void()> m_onClosed;
    std::function<void()> m_onReplied;
    std::shared_ptr<ConnectionState> m_state = std::make_shared<ConnectionState>();
    std::shared_ptr<asio::steady_timer> m_deadlineTimer;
    Clock::time_point m_idleDeadline;
    Clock::time_point m_lineDeadline;
    Clock::time_point m_writeDeadline;
    bool m_waitingForInput = false;
    bool m_lineBegun = false;  // part of a line has come, not yet its end
    bool m_writeBlocked = false;
    bool m_closed = false;
    std::string m_input;
    std::size_t m_scanned = 0;  // bytes of m_input known to hold no line feed
    std::string m_peer;
};

}  // namespace scpi
