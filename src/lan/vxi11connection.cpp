#include "lan/vxi11connection.h"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "scpi/connectionend.h"

namespace lan {

Vxi11Connection::Vxi11Connection(asio::ip::tcp::socket socket, std::string channel, Limits limits,
                                 Handler handle, Log log,
                                 std::function<void(const Vxi11Connection&)> onClosed)
    : m_socket(std::move(socket)),
      m_channel(std::move(channel)),
      m_limits(limits),
      m_handle(std::move(handle)),
      m_log(std::move(log)),
      m_onClosed(std::move(onClosed)),
      m_reader(limits.maxRecordBytes, limits.maxFragments),
      m_deadlineTimer(std::make_shared<asio::steady_timer>(m_socket.get_executor())) {
    asio::error_code ec;
    const auto remote = m_socket.remote_endpoint(ec);
    m_peer = ec ? std::string("unknown peer")
                : remote.address().to_string() + ":" + std::to_string(remote.port());
    if (!ec) m_peerAddress = remote.address();
    m_socket.set_option(asio::ip::tcp::no_delay(true), ec);
}

Vxi11Connection::~Vxi11Connection() {
    m_deadlineTimer->cancel();
    // Its links go with it; the connection is whole still, so they are told apart from a
    // later connection's.
    if (m_onClosed) m_onClosed(*this);
}

void Vxi11Connection::start() {
    m_log("VXI-11 " + m_channel + " client " + m_peer + " connected");
    auto self = shared_from_this();
    asio::co_spawn(
        m_socket.get_executor(), [self] { return self->serve(); },
        [self](std::exception_ptr error) {
            if (error) self->fault(error);
        });
    asio::co_spawn(m_socket.get_executor(), watchDeadline(self, m_deadlineTimer),
                   [weak = std::weak_ptr<Vxi11Connection>(self)](std::exception_ptr error) {
                       if (auto connection = weak.lock(); connection && error)
                           connection->fault(error);
                   });
}

void Vxi11Connection::close(const std::string& reason) {
    if (m_closed) return;
    m_closed = true;
    m_log("VXI-11 " + m_channel + " client " + m_peer + " closed: " + reason);
    scpi::endConnection(m_socket, *m_deadlineTimer);
}

void Vxi11Connection::fault(std::exception_ptr error) {
    try {
        close("a fault in the server: " + scpi::faultText(error));
    } catch (...) {
        m_closed = true;
        scpi::endConnection(m_socket, *m_deadlineTimer);
    }
}

void Vxi11Connection::setDeadline(Clock::time_point when) {
    const bool sooner = when < m_deadline;
    m_deadline = when;
    if (sooner) m_deadlineTimer->cancel();
}

// Each call is answered before the next record is read: a VXI-11 client waits for the reply of
// each call on a channel, and one that does not gains nothing but a full socket buffer.
asio::awaitable<void> Vxi11Connection::serve() {
    auto self = shared_from_this();
    std::array<char, 16 * 1024> buffer{};
    std::string_view pending;
    while (!m_closed) {
        while (!pending.empty() && !m_reader.hasRecord() && !m_reader.failed()) {
            pending.remove_prefix(m_reader.take(pending));
        }
        if (m_reader.failed()) {
            close("refused: " + m_reader.fault());
            break;
        }
        if (m_reader.hasRecord()) {
            setDeadline(Clock::time_point::max());
            const std::string record = m_reader.takeRecord();
            m_peakRecordBytes = std::max(m_peakRecordBytes, record.size());
            std::string reply = co_await m_handle(*this, record);
            if (m_closed) break;
            if (reply.empty()) continue;
            const std::string framed = frameRecord(reply);
            m_deadlineReason =
                "it read no reply for " + std::to_string(m_limits.writeTime.count()) + " s";
            setDeadline(Clock::now() + m_limits.writeTime);
            asio::error_code ec;
            co_await asio::async_write(m_socket, asio::buffer(framed),
                                       asio::redirect_error(asio::use_awaitable, ec));
            setDeadline(Clock::time_point::max());
            if (ec) {
                close("sending failed: " + ec.message());
                break;
            }
            continue;
        }
        if (m_reader.midRecord() && m_deadline == Clock::time_point::max()) {
            m_deadlineReason = "a record begun was not finished within " +
                               std::to_string(m_limits.recordTime.count()) + " s";
            setDeadline(Clock::now() + m_limits.recordTime);
        }
        asio::error_code ec;
        const std::size_t n = co_await m_socket.async_read_some(
            asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (m_closed) break;
        if (ec) {
            close(ec == asio::error::eof ? "the client ended the connection" : ec.message());
            break;
        }
        pending = std::string_view(buffer.data(), n);
    }
}

asio::awaitable<void> Vxi11Connection::watchDeadline(std::weak_ptr<Vxi11Connection> connection,
                                                     std::shared_ptr<asio::steady_timer> timer) {
    for (;;) {
        {
            const auto self = connection.lock();
            if (!self || self->m_closed) co_return;
            timer->expires_at(self->m_deadline);
        }
        asio::error_code ignored;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        const auto self = connection.lock();
        if (!self || self->m_closed) co_return;
        if (Clock::now() >= self->m_deadline) self->close(self->m_deadlineReason);
    }
}

}  // namespace lan
