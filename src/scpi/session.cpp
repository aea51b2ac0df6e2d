#include "scpi/session.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <stdexcept>

#include "core/printabletext.h"
#include "scpi/connectionend.h"
#include "scpi/httpline.h"

namespace scpi {

namespace {

// An input buffer grown by a long line is given back once the line has run, so an idle client
// holds next to nothing.
constexpr std::size_t kKeptInputCapacity = 4096;
// What the kernel holds of a client's answers, unread: autotuned, it may grow to megabytes, each
// of them work the server did for a client that does not read.
constexpr int kSendBufferBytes = 64 * 1024;
// What one read takes at most.
constexpr std::size_t kReadBytes = 16 * 1024;
// How much of a request line the log quotes.
constexpr std::size_t kQuotedHttpBytes = 60;

}  // namespace

Session::Session(asio::ip::tcp::socket socket, CommandSet& commands, const ServerOptions& options,
                 ServerLog log, SessionPeaks& peaks, std::function<void()> onClosed,
                 std::function<void()> onReplied)
    : m_socket(std::move(socket)),
      m_commands(commands),
      m_options(options),
      m_log(std::move(log)),
      m_peaks(peaks),
      m_onClosed(std::move(onClosed)),
      m_onReplied(std::move(onReplied)),
      m_deadlineTimer(std::make_shared<asio::steady_timer>(m_socket.get_executor())) {
    asio::error_code ec;
    const auto remote = m_socket.remote_endpoint(ec);
    m_peer = ec ? std::string("unknown peer")
                : remote.address().to_string() + ":" + std::to_string(remote.port());
    m_socket.set_option(asio::ip::tcp::no_delay(true), ec);
    m_socket.set_option(asio::socket_base::send_buffer_size(kSendBufferBytes), ec);
    // Answers are first written without waiting; only one the client does not take at once
    // waits, under the write time limit.
    m_socket.non_blocking(true, ec);
}

Session::~Session() {
    m_deadlineTimer->cancel();
    if (!m_closed) {
        try {
            m_log("client " + m_peer + " closed: a fault in the server ended its session");
        } catch (...) {
        }
    }
    if (m_onClosed) m_onClosed();
}

void Session::start() {
    m_log("client " + m_peer + " connected");
    auto self = shared_from_this();
    asio::co_spawn(
        m_socket.get_executor(), [self] { return self->serve(); },
        [self](std::exception_ptr error) {
            if (error) self->fault(error);
        });
    asio::co_spawn(m_socket.get_executor(), watchDeadlines(self, m_deadlineTimer),
                   [weak = std::weak_ptr<Session>(self)](std::exception_ptr error) {
                       if (auto session = weak.lock(); session && error) session->fault(error);
                   });
}

void Session::close(const std::string& reason) {
    if (m_closed) return;
    m_closed = true;
    m_log("client " + m_peer + " closed: " + reason);
    endConnection(m_socket, *m_deadlineTimer);
}

void Session::fault(std::exception_ptr error) {
    try {
        close("a fault in the server: " + faultText(error));
    } catch (...) {
        // Even the log failed (no memory): the connection must still end and free its slot.
        m_closed = true;
        endConnection(m_socket, *m_deadlineTimer);
    }
}

asio::awaitable<void> Session::serve() {
    auto self = shared_from_this();
    while (!m_closed) {
        const std::size_t end = m_input.find('\n', m_scanned);
        if (end != std::string::npos) {
            co_await runLine(end);
            m_input.erase(0, end + 1);
            m_scanned = 0;
            if (m_input.empty() && m_input.capacity() > kKeptInputCapacity) m_input.shrink_to_fit();
            continue;
        }
        m_scanned = m_input.size();
        if (m_input.size() >= m_options.maxLineBytes) {
            close("a line longer than " + std::to_string(m_options.maxLineBytes) + " bytes");
            break;
        }
        if (m_input.empty()) {
            m_lineBegun = false;
            if (m_options.idleTimeout.count() > 0) {
                m_idleDeadline = Clock::now() + m_options.idleTimeout;
                moveDeadline(m_idleDeadline);
            }
        } else if (!m_lineBegun) {
            m_lineBegun = true;
            m_lineDeadline = Clock::now() + m_options.lineTimeout;
            moveDeadline(m_lineDeadline);
        }
        m_waitingForInput = true;
        auto buffer = asio::dynamic_buffer(m_input, m_options.maxLineBytes);
        const std::size_t room = std::min(kReadBytes, buffer.max_size() - buffer.size());
        asio::error_code ec;
        const std::size_t n = co_await m_socket.async_read_some(
            buffer.prepare(room), asio::redirect_error(asio::use_awaitable, ec));
        buffer.commit(n);
        m_waitingForInput = false;
        if (m_closed) break;
        if (ec == asio::error::eof) {
            // A last line the client did not end still runs, and its answer still goes out.
            if (!m_input.empty()) co_await runLine(m_input.size());
            if (!m_closed) close("the client ended the connection");
            break;
        }
        if (ec) {
            close(ec.message());
            break;
        }
    }
}

asio::awaitable<void> Session::runLine(std::size_t end) {
    m_lineBegun = false;
    std::string_view line(m_input.data(), end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (looksLikeHttp(line)) {
        // A browser's request, which a web page can aim at this port: its body would run as
        // SCPI. Its first line is the request line, so nothing of it has run yet.
        close("it sent HTTP (\"" + core::printableText(line.substr(0, kQuotedHttpBytes)) +
              "\"), which a web page can make a browser send here; nothing on the connection ran");
        co_return;
    }
    co_await runMessage(line);
}

// Each unit runs as soon as it is read, so a long line never holds more than one unit.
asio::awaitable<void> Session::runMessage(std::string_view line) {
    auto reply = co_await runProgramMessage(m_commands, m_state, line, m_options, m_peaks,
                                            [this] { return m_closed; });
    if (!reply || reply->empty() || m_closed) co_return;
    *reply += '\n';
    co_await send(std::move(*reply));
}

asio::awaitable<void> Session::send(std::string text) {
    asio::error_code ec;
    std::size_t sent = m_socket.write_some(asio::buffer(text), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        sent = 0;
        ec = {};
    }
    if (!ec && sent < text.size()) {
        m_writeBlocked = true;
        m_writeDeadline = Clock::now() + m_options.writeTimeout;
        moveDeadline(m_writeDeadline);
        co_await asio::async_write(m_socket, asio::buffer(text.data() + sent, text.size() - sent),
                                   asio::redirect_error(asio::use_awaitable, ec));
        m_writeBlocked = false;
    }
    if (ec && !m_closed) close("sending failed: " + ec.message());
    if (!ec && m_onReplied) m_onReplied();
}

Session::Clock::time_point Session::deadline() const {
    if (m_writeBlocked) return m_writeDeadline;
    if (m_waitingForInput && m_lineBegun) return m_lineDeadline;
    if (m_waitingForInput && m_options.idleTimeout.count() > 0) return m_idleDeadline;
    return Clock::time_point::max();
}

// Wakes the watcher only when the new deadline comes before the one it sleeps until; a later one
// it finds when it wakes.
void Session::moveDeadline(Clock::time_point when) {
    if (when < m_deadlineTimer->expiry()) m_deadlineTimer->cancel();
}

// Closes a connection whose deadline has passed: one silent for the idle time while the server
// waited for it (one waiting for its own *OPC? is not idle), or one that has left an answer
// unread for the write time.
asio::awaitable<void> Session::watchDeadlines(std::weak_ptr<Session> session,
                                              std::shared_ptr<asio::steady_timer> timer) {
    for (;;) {
        {
            const auto self = session.lock();
            if (!self || self->m_closed) co_return;
            timer->expires_at(self->deadline());
        }
        asio::error_code ignored;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        const auto self = session.lock();
        if (!self || self->m_closed) co_return;
        if (Clock::now() < self->deadline()) continue;
        if (self->m_writeBlocked) {
            // Closing cancels the write, which then ends with operation_aborted.
            self->close("it read no answer for " +
                        std::to_string(self->m_options.writeTimeout.count()) + " s");
        } else if (self->m_lineBegun) {
            self->close("it left a line unended for " +
                        std::to_string(self->m_options.lineTimeout.count()) + " s");
        } else {
            self->close("idle for " + std::to_string(self->m_options.idleTimeout.count()) + " s");
        }
    }
}

}  // namespace scpi
