#include "scpi/session.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "scpi/parser.h"

namespace scpi {

Session::Session(asio::ip::tcp::socket socket, CommandSet& commands, const ServerOptions& options,
                 ServerLog log, std::function<void()> onClosed, std::function<void()> onReplied)
    : m_socket(std::move(socket)),
      m_commands(commands),
      m_options(options),
      m_log(std::move(log)),
      m_onClosed(std::move(onClosed)),
      m_onReplied(std::move(onReplied)),
      m_idleTimer(m_socket.get_executor()) {
    asio::error_code ec;
    const auto remote = m_socket.remote_endpoint(ec);
    m_peer = ec ? std::string("unknown peer")
                : remote.address().to_string() + ":" + std::to_string(remote.port());
    m_socket.set_option(asio::ip::tcp::no_delay(true), ec);
}

Session::~Session() {
    if (m_onClosed) m_onClosed();
}

void Session::start() {
    m_log("client " + m_peer + " connected");
    asio::co_spawn(
        m_socket.get_executor(), [self = shared_from_this()] { return self->serve(); },
        asio::detached);
    if (m_options.idleTimeout.count() > 0) {
        asio::co_spawn(
            m_socket.get_executor(), [self = shared_from_this()] { return self->watchIdle(); },
            asio::detached);
    }
}

void Session::close(const std::string& reason) {
    if (m_closed) return;
    m_closed = true;
    m_log("client " + m_peer + " closed: " + reason);
    asio::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_idleTimer.cancel();
}

asio::awaitable<void> Session::serve() {
    auto self = shared_from_this();
    while (!m_closed) {
        m_waitingForInput = true;
        m_idleDeadline = std::chrono::steady_clock::now() + m_options.idleTimeout;
        asio::error_code ec;
        const std::size_t n = co_await asio::async_read_until(
            m_socket, asio::dynamic_buffer(m_input, m_options.maxLineBytes), '\n',
            asio::redirect_error(asio::use_awaitable, ec));
        m_waitingForInput = false;
        if (m_closed) break;
        if (ec == asio::error::not_found) {
            close("a line longer than " + std::to_string(m_options.maxLineBytes) + " bytes");
            break;
        }
        if (ec) {
            close(ec == asio::error::eof ? "the client ended the connection" : ec.message());
            break;
        }
        std::string_view line(m_input.data(), n - 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        co_await runMessage(line);
        m_input.erase(0, n);
    }
}

asio::awaitable<void> Session::runMessage(std::string_view line) {
    const ProgramMessage message = parseMessage(line);
    std::vector<std::string> responses;
    for (const ProgramUnit& unit : message.units) {
        co_await m_commands.execute(m_state, unit, responses);
    }
    if (message.error) m_commands.reportParseError(*m_state, *message.error, responses);
    if (responses.empty() || m_closed) co_return;
    std::string text;
    for (const std::string& response : responses) text += (text.empty() ? "" : ";") + response;
    text += '\n';
    asio::error_code ec;
    co_await asio::async_write(m_socket, asio::buffer(text),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec && !m_closed) close("sending failed: " + ec.message());
    if (!ec && m_onReplied) m_onReplied();
}

// Closes a connection that sent nothing for the idle time while the server waited for it; a
// connection waiting for its own *OPC? is not idle.
asio::awaitable<void> Session::watchIdle() {
    auto self = shared_from_this();
    while (!m_closed) {
        const auto now = std::chrono::steady_clock::now();
        m_idleTimer.expires_at(m_waitingForInput ? m_idleDeadline : now + m_options.idleTimeout);
        asio::error_code ignored;
        co_await m_idleTimer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        if (m_closed) break;
        if (m_waitingForInput && std::chrono::steady_clock::now() >= m_idleDeadline) {
            close("idle for " + std::to_string(m_options.idleTimeout.count()) + " s");
        }
    }
}

}  // namespace scpi
