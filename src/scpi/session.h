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

#include "scpi/acceptor.h"
#include "scpi/commandset.h"
#include "scpi/connectionstate.h"
#include "scpi/deadline.h"
#include "scpi/messagerunner.h"
#include "scpi/serveroptions.h"

namespace scpi {

// One client connection: reads newline-terminated program messages, runs each unit as it is
// read and sends the answers of each message as one line, ";" between the answers of its queries.
// A client that leaves an answer unread for the write time limit is closed, as is one that leaves
// a line unended for the line time limit, and one silent for the idle time limit when there is
// one. The socket is read while a line runs too, so a client that leaves is seen at once: one
// that resets the connection ends its line there, and what a client sent before it ended its
// side (a last line it did not end among it) has the write time limit to run and be answered.
class Session : public std::enable_shared_from_this<Session> {
  public:
    // onReplied runs each time a reply has gone to the client.
    Session(asio::ip::tcp::socket socket, Acceptor::Slot slot, CommandSet& commands,
            const ServerOptions& options, ServerLog log, SessionPeaks& peaks,
            std::function<void()> onReplied);
    ~Session();

    void start();
    void close(const std::string& reason);
    const std::string& peer() const { return m_peer; }
    const std::shared_ptr<ConnectionState>& state() const { return m_state; }

  private:
    using Clock = std::chrono::steady_clock;

    // Runs the lines as they come, one at a time.
    asio::awaitable<void> serve();
    // Takes in what the client sends, while its lines run too, up to a line's length ahead.
    asio::awaitable<void> readInput();
    asio::awaitable<void> runLine(std::string line);
    asio::awaitable<void> send(std::string text);
    static asio::awaitable<void> sleep(asio::steady_timer& timer);
    // What the connection waits for now must end by `when`; once the client has ended its side,
    // no later than the end of its write time limit.
    void awaitBy(Clock::time_point when, std::string reason);
    // A fault no client should be able to cause: the connection ends, its slot is freed.
    void fault(std::exception_ptr error);

    asio::ip::tcp::socket m_socket;
    Acceptor::Slot m_slot;
    CommandSet& m_commands;
    const ServerOptions& m_options;
    ServerLog m_log;
    SessionPeaks& m_peaks;
    std::function<void()> m_onReplied;
    std::shared_ptr<ConnectionState> m_state = std::make_shared<ConnectionState>();
    Deadline m_deadline;
    asio::steady_timer m_inputCame;  // wakes the lines' coroutine
    asio::steady_timer m_roomMade;   // wakes the reading coroutine
    Clock::time_point m_endBy = Clock::time_point::max();
    bool m_lineBegun = false;  // part of a line has come, not yet its end
    bool m_clientEnded = false;
    bool m_closed = false;
    std::string m_input;
    std::size_t m_scanned = 0;  // bytes of m_input known to hold no line feed
    std::string m_peer;
};

}  // namespace scpi
