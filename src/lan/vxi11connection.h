#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "lan/rpcrecord.h"
#include "scpi/acceptor.h"
#include "scpi/deadline.h"
#include "scpi/serverlog.h"

namespace lan {

// One TCP connection of a VXI-11 channel: reads the client's RPC records, has each call
// answered in turn by `handle`, and writes the reply records. Closed when a record breaks the
// limits, when a record begun is not finished within its time, when a reply stays unsent for the
// write time limit, when no call comes for the idle time limit (when there is one), and when the
// client leaves: the socket is read while a call is answered too, so a call waiting for a lock
// or an answer ends with its client (its links go at once).
class Vxi11Connection : public std::enable_shared_from_this<Vxi11Connection> {
  public:
    using Clock = std::chrono::steady_clock;
    // The reply record's message for one call record (empty: no reply).
    using Handler =
        std::function<asio::awaitable<std::string>(Vxi11Connection&, const std::string& record)>;
    using Log = scpi::ServerLog;

    struct Limits {
        std::size_t maxRecordBytes = 0;
        std::size_t maxFragments = 0;
        std::chrono::seconds recordTime{10};
        std::chrono::seconds writeTime{10};
        std::chrono::seconds idleTime{0};  // zero: never
    };

    // `onClosed` runs once, when the connection closes (or, after a fault that left it open,
    // when it goes).
    Vxi11Connection(asio::ip::tcp::socket socket, scpi::Acceptor::Slot slot, std::string channel,
                    Limits limits, Handler handle, Log log,
                    std::function<void(const Vxi11Connection&)> onClosed);
    ~Vxi11Connection();

    void start();
    void close(const std::string& reason);
    bool closed() const { return m_closed; }
    const std::string& peer() const { return m_peer; }
    // The client's host (unspecified when the socket could not tell).
    const asio::ip::address& peerAddress() const { return m_peerAddress; }
    // The client's address without its port: what the per-address shares count.
    const std::string& address() const { return m_slot.address(); }
    // The largest record the connection has held.
    std::size_t peakRecordBytes() const { return m_peakRecordBytes; }

  private:
    asio::awaitable<void> serve();
    // Takes in the client's bytes while its calls are answered too, a record's length ahead.
    asio::awaitable<void> readInput();
    static asio::awaitable<void> sleep(asio::steady_timer& timer);
    void ended() noexcept;
    void fault(std::exception_ptr error);

    asio::ip::tcp::socket m_socket;
    scpi::Acceptor::Slot m_slot;
    std::string m_channel;
    Limits m_limits;
    Handler m_handle;
    Log m_log;
    std::function<void(const Vxi11Connection&)> m_onClosed;
    RecordReader m_reader;
    scpi::Deadline m_deadline;
    asio::steady_timer m_inputCame;
    asio::steady_timer m_roomMade;
    std::string m_input;  // bytes read, not yet taken into a record
    std::size_t m_peakRecordBytes = 0;
    bool m_recordBegun = false;
    bool m_closed = false;
    std::string m_peer;
    asio::ip::address m_peerAddress;
};

}  // namespace lan
