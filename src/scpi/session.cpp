#include "scpi/session.h"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <stdexcept>
#include <utility>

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

Session::Session(asio::ip::tcp::socket socket, Acceptor::Slot slot, CommandSet& commands,
                 const ServerOptions& options, ServerLog log, SessionPeaks& peaks,
                 std::function<void()> onReplied)
    : m_socket(std::move(socket)),
      m_slot(std::move(slot)),
      m_commands(commands),
      m_options(options),
      m_log(std::move(log)),
      m_peaks(peaks),
      m_onReplied(std::move(onReplied)),
      m_deadline(m_socket.get_executor()),
      m_inputCame(m_socket.get_executor()),
      m_roomMade(m_socket.get_executor()) {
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
    m_deadline.stop();
    if (!m_closed) {
        try {
            m_log("client " + m_peer + " closed: a fault in the server ended its session");
        } catch (...) {
        }
    }
}

void Session::start() {
    // A client can connect again and again: its lines are kept to a few a second an address.
    m_log.fromPeer(m_slot.address(), "client " + m_peer + " connected");
    auto self = shared_from_this();
    auto onFault = [self](std::exception_ptr error) {
        if (error) self->fault(error);
    };
    asio::co_spawn(
        m_socket.get_executor(), [self] { return self->serve(); }, onFault);
    asio::co_spawn(
        m_socket.get_executor(), [self] { return self->readInput(); }, onFault);
    m_deadline.start([weak = std::weak_ptr<Session>(self)](const std::string& reason) {
        if (auto session = weak.lock()) session->close(reason);
    });
}

void Session::close(const std::string& reason) {
    if (m_closed) return;
    m_closed = true;
    m_log.fromPeer(m_slot.address(), "client " + m_peer + " closed: " + reason);
    endConnection(m_socket, m_deadline);
    m_inputCame.cancel();
    m_roomMade.cancel();
}

void Session::fault(std::exception_ptr error) {
    try {
        close("a fault in the server: " + faultText(error));
    } catch (...) {
        // Even the log failed (no memory): the connection must still end and free its slot.
        m_closed = true;
        endConnection(m_socket, m_deadline);
        m_inputCame.cancel();
        m_roomMade.cancel();
    }
}

asio::awaitable<void> Session::sleep(asio::steady_timer& timer) {
    timer.expires_at(Clock::time_point::max());
    asio::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

void Session::awaitBy(Clock::time_point when, std::string reason) {
    if (m_clientEnded && m_endBy <= when) {
        when = m_endBy;
        reason = "it ended its side, and what it sent did not end within " +
                 std::to_string(m_options.writeTimeout.count()) + " s";
    }
    m_deadline.set(when, std::move(reason));
}

asio::awaitable<void> Session::serve() {
    auto self = shared_from_this();
    while (!m_closed) {
        const std::size_t end = m_input.find('\n', m_scanned);
        if (end != std::string::npos) {
            std::string line = m_input.substr(0, end);
            m_input.erase(0, end + 1);
            m_scanned = 0;
            if (m_input.empty() && m_input.capacity() > kKeptInputCapacity) m_input.shrink_to_fit();
            m_roomMade.cancel();
            co_await runLine(std::move(line));
            continue;
        }
        m_scanned = m_input.size();
        if (m_input.size() >= m_options.maxLineBytes) {
            close("a line longer than " + std::to_string(m_options.maxLineBytes) + " bytes");
            break;
        }
        if (m_clientEnded) {
            // A last line the client did not end still runs, and its answer still goes out.
            if (!m_input.empty()) co_await runLine(std::exchange(m_input, std::string()));
            if (!m_closed) close("the client ended the connection");
            break;
        }
        if (m_input.empty()) {
            m_lineBegun = false;
            if (m_options.idleTimeout.count() > 0) {
                awaitBy(Clock::now() + m_options.idleTimeout,
                        "idle for " + std::to_string(m_options.idleTimeout.count()) + " s");
            } else {
                awaitBy(Clock::time_point::max(), {});
            }
        } else if (!m_lineBegun) {
            m_lineBegun = true;
            awaitBy(Clock::now() + m_options.lineTimeout,
                    "it left a line unended for " + std::to_string(m_options.lineTimeout.count()) +
                        " s");
        }
        co_await sleep(m_inputCame);
    }
}

asio::awaitable<void> Session::readInput() {
    auto self = shared_from_this();
    std::array<char, kReadBytes> buffer{};
    while (!m_closed) {
        if (m_input.size() >= m_options.maxLineBytes) {
            co_await sleep(m_roomMade);
            continue;
        }
        // Into a buffer of its own: the lines' coroutine takes lines off the input meanwhile.
        const std::size_t room = std::min(buffer.size(), m_options.maxLineBytes - m_input.size());
        asio::error_code ec;
        const std::size_t n = co_await m_socket.async_read_some(
            asio::buffer(buffer.data(), room), asio::redirect_error(asio::use_awaitable, ec));
        if (m_closed) break;
        m_input.append(buffer.data(), n);
        if (ec == asio::error::eof) {
            m_clientEnded = true;
            m_endBy = Clock::now() + m_options.writeTimeout;
            if (m_deadline.when() > m_endBy) awaitBy(m_endBy, {});
            m_inputCame.cancel();
            break;
        }
        if (ec) {
            // A reset: nobody is left to answer, and nothing more of its lines runs.
            close(ec.message());
            break;
        }
        m_inputCame.cancel();
    }
}

// Each unit runs as soon as it is read, so a long line never holds more than one unit.
asio::awaitable<void> Session::runLine(std::string line) {
    m_lineBegun = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (looksLikeHttp(line)) {
        // A browser's request, which a web page can aim at this port: its body would run as
        // SCPI. Its first line is the request line, so nothing of it has run yet.
        close("it sent HTTP (\"" + core::printableText(line.substr(0, kQuotedHttpBytes)) +
              "\"), which a web page can make a browser send here; nothing on the connection ran");
        co_return;
    }
    awaitBy(Clock::time_point::max(), {});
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
        // Closing at the deadline cancels the write, which then ends with operation_aborted.
        awaitBy(Clock::now() + m_options.writeTimeout,
                "it read no answer for " + std::to_string(m_options.writeTimeout.count()) + " s");
        co_await asio::async_write(m_socket, asio::buffer(text.data() + sent, text.size() - sent),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (!m_closed) awaitBy(Clock::time_point::max(), {});
    }
    if (ec && !m_closed) close("sending failed: " + ec.message());
    if (!ec && m_onReplied) m_onReplied();
}

}  // namespace scpi
