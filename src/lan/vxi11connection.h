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

namespace lan {

// One TCP connection of a VXI-11 channel: reads the client's RPC records, has each call
// answered in turn by `handle`, and writes the reply records. Closed when a record breaks the
// limits, when a record begun is not finished within its time, when a reply stays unsent for the
// write time limit, and when the client leaves.
class Vxi11Connection : public std::enable_shared_from_this<Vxi11Connection> {
  public:
    using Clock = std::chrono::steady_clock;
    // The reply record's message for one call record (empty: no reply).
    using Handler =
        std::function<asio::awaitable<std::string>(Vxi11Connection&, const std::string& record)>;
    using Log = std::function<void(const std::string&)>;

    struct Limits {
        std::size_t maxRecordBytes = 0;
        std::size_t maxFragments = 0;
        std::chrono::seconds recordTime{10};
        std::chrono::seconds writeTime{10};
    };

    Vxi11Connection(asio::ip::tcp::socket socket, std::string channel, Limits limits,
                    Handler handle, Log log, std::function<void(const Vxi11Connection&)> onClosed);
    ~Vxi11Connection();

    void start();
    void close(const std::string& reason);
    bool closed() const { return m_closed; }
    const std::string& peer() const { return m_peer; }
    // The client's host (unspecified when the socket could not tell).
    const asio::ip::address& peerAddress() const { return m_peerAddress; }
    // The largest record the connection has held.
    std::size_t peakRecordBytes() const { return m_peakRecordBytes; }

  private:
    asio::awaitable<void> serve();
    static asio::awaitable<void> watchDeadline(std::weak_ptr<Vxi11Connection> connection,
                                               std::shared_ptr<asio::steady_timer> timer);
    void setDeadline(Clock::time_point when);
    void fault(std::exception_ptr error);

    asio::ip::tcp::socket m_socket;
    std::string m_channel;
    Limits m_limits;
    Handler m_handle;
    Log m_log;
    std::function<void(const Vxi11Connection&)> m_onClosed;
    RecordReader m_reader;
    std::shared_ptr<asio::steady_timer> m_deadlineTimer;
    Clock::time_point m_deadline = Clock::time_point::max();
    std::string m_deadlineReason;
    std::size_t m_peakRecordBytes = 0;
    bool m_closed = false;
    std::string m_peer;
    asio::ip::address m_peerAddress;
};

}  // namespace lan
