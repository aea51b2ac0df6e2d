#include "lan/vxi11connection.h"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "scpi/connectionend.h"

namespace lan {

namespace {

constexpr std::size_t kReadBytes = 16 * 1024;

}  // namespace

Vxi11Connection::Vxi11Connection(asio::ip::tcp::socket socket, scpi::Acceptor::Slot slot,
                                 std::string channel, Limits limits, Handler handle, Log log,
                                 std::function<void(const Vxi11Connection&)> onClosed)
    : m_socket(std::move(socket)),
      m_slot(std::move(slot)),
      m_channel(std::move(channel)),
      m_limits(limits),
      m_handle(std::move(handle)),
      m_log(std::move(log)),
      m_onClosed(std::move(onClosed)),
      m_reader(limits.maxRecordBytes, limits.maxFragments),
      m_deadline(m_socket.get_executor()),
      m_inputCame(m_socket.get_executor()),
      m_roomMade(m_socket.get_executor()) {
    asio::error_code ec;
    const auto remote = m_socket.remote_endpoint(ec);
    m_peer = ec ? std::string("unknown peer")
                : remote.address().to_string() + ":" + std::to_string(remote.port());
    if (!ec) m_peerAddress = remote.address();
    m_socket.set_option(asio::ip::tcp::no_delay(true), ec);
}

Vxi11Connection::~Vxi11Connection() {
    m_deadline.stop();
    // A fault that unwound the connection's coroutines left it open: its links go with it all
    // the same, the connection whole still, so they are told apart from a later connection's.
    if (m_onClosed) std::exchange(m_onClosed, nullptr)(*this);
}

void Vxi11Connection::start() {
    // A client can connect again and again: its lines are kept to a few a second an address.
    m_log.fromPeer(address(), "VXI-11 " + m_channel + " client " + m_peer + " connected");
    auto self = shared_from_this();
    auto onFault = [self](std::exception_ptr error) {
        if (error) self->fault(error);
    };
    asio::co_spawn(
        m_socket.get_executor(), [self] { return self->serve(); }, onFault);
    asio::co_spawn(
        m_socket.get_executor(), [self] { return self->readInput(); }, onFault);
    m_deadline.start([weak = std::weak_ptr<Vxi11Connection>(self)](const std::string& reason) {
        if (auto connection = weak.lock()) connection->close(reason);
    });
}

void Vxi11Connection::close(const std::string& reason) {
    if (m_closed) return;
    m_closed = true;
    m_log.fromPeer(address(), "VXI-11 " + m_channel + " client " + m_peer + " closed: " + reason);
    ended();
}

// The connection's socket and watch end, both coroutines are woken to see it, and the server
// lets go of its links, which ends the calls that wait on them.
void Vxi11Connection::ended() noexcept {
    m_closed = true;
    scpi::endConnection(m_socket, m_deadline);
    try {
        m_inputCame.cancel();
        m_roomMade.cancel();
        if (m_onClosed) std::exchange(m_onClosed, nullptr)(*this);
    } catch (...) {
        // What is left ends with the connection's closed socket.
    }
}

void Vxi11Connection::fault(std::exception_ptr error) {
    try {
        close("a fault in the server: " + scpi::faultText(error));
    } catch (...) {
        ended();
    }
}

asio::awaitable<void> Vxi11Connection::sleep(asio::steady_timer& timer) {
    timer.expires_at(Clock::time_point::max());
    asio::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// Each call is answered before the next record is taken: a VXI-11 client waits for the reply of
// each call on a channel, and one that does not gains nothing but a full socket buffer.
asio::awaitable<void> Vxi11Connection::serve() {
    auto self = shared_from_this();
    while (!m_closed) {
        if (!m_input.empty() && !m_reader.hasRecord() && !m_reader.failed()) {
            m_input.erase(0, m_reader.take(m_input));
            m_roomMade.cancel();
        }
        if (m_reader.failed()) {
            close("refused: " + m_reader.fault());
            break;
        }
        if (m_reader.hasRecord()) {
            m_recordBegun = false;
            m_deadline.clear();
            const std::string record = m_reader.takeRecord();
            m_peakRecordBytes = std::max(m_peakRecordBytes, record.size());
            std::string reply = co_await m_handle(*this, record);
            if (m_closed) break;
            if (reply.empty()) continue;
            const std::string framed = frameRecord(reply);
            m_deadline.setAfter(
                m_limits.writeTime,
                "it read no reply for " + std::to_string(m_limits.writeTime.count()) + " s");
            asio::error_code ec;
            co_await asio::async_write(m_socket, asio::buffer(framed),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (m_closed) break;
            m_deadline.clear();
            if (ec) {
                close("sending failed: " + ec.message());
                break;
            }
            continue;
        }
        if (m_reader.midRecord()) {
            if (!m_recordBegun) {
                m_recordBegun = true;
                m_deadline.setAfter(m_limits.recordTime,
                                    "a record begun was not finished within " +
                                        std::to_string(m_limits.recordTime.count()) + " s");
            }
        } else if (m_limits.idleTime.count() > 0) {
            m_deadline.setAfter(m_limits.idleTime,
                                "idle for " + std::to_string(m_limits.idleTime.count()) + " s");
        } else {
            m_deadline.clear();
        }
        co_await sleep(m_inputCame);
    }
}

asio::awaitable<void> Vxi11Connection::readInput() {
    auto self = shared_from_this();
    std::array<char, kReadBytes> buffer{};
    while (!m_closed) {
        if (m_input.size() >= buffer.size()) {
            co_await sleep(m_roomMade);
            continue;
        }
        asio::error_code ec;
        const std::size_t n = co_await m_socket.async_read_some(
            asio::buffer(buffer.data(), buffer.size() - m_input.size()),
            asio::redirect_error(asio::use_awaitable, ec));
        if (m_closed) break;
        m_input.append(buffer.data(), n);
        if (ec) {
            // An RPC client that ends its side reads no more replies: the call it left waiting
            // ends now, and its links go.
            close(ec == asio::error::eof ? "the client ended the connection" : ec.message());
            break;
        }
        m_inputCame.cancel();
    }
}

}  // namespace lan
