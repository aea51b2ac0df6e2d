#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "scpi/serveroptions.h"

namespace scpi {

// The listening socket of one face of the server (the raw socket, a VXI-11 channel, the web
// page) and its accept loop: a client beyond the face's cap, or beyond the share of it one
// address may hold, is closed at once with a log line; a failed accept (no descriptor left) is
// tried again after kFirstRetry, doubling up to kLastRetry, so a server out of descriptors does
// not spin. Each client accepted holds a Slot for as long as its connection lives.
class Acceptor {
  public:
    // A connection's place among its face's clients, given back when the Slot goes.
    class Slot {
      public:
        Slot() = default;
        Slot(Slot&&) noexcept = default;
        Slot& operator=(Slot&&) noexcept;
        ~Slot();
        // The client's address (without its port), as the per-address share counts it.
        const std::string& address() const { return m_address; }

      private:
        friend class Acceptor;
        struct Counts;
        Slot(std::shared_ptr<Counts> counts, std::string address);
        void release() noexcept;
        std::shared_ptr<Counts> m_counts;
        std::string m_address;
    };

    struct Limits {
        std::size_t total = 16;
        std::size_t perAddress = 4;
    };
    using Start = std::function<void(asio::ip::tcp::socket socket, Slot slot)>;

    static constexpr std::chrono::milliseconds kFirstRetry{50};
    static constexpr std::chrono::milliseconds kLastRetry{1000};

    // What one client address may hold of `slots`: half, at least 4 (never more than all). A
    // misbehaving host then leaves half to the others, and a lab's host still runs its handful
    // of scripts at once (8 of the raw socket's 16).
    static std::size_t shareOf(std::size_t slots);

    // Binds and listens at once; throws asio::system_error when it cannot. `what` names the
    // face's clients in the log ("client", "VXI-11 core client", "web client").
    Acceptor(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint, std::string what,
             ServerLog log);
    ~Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    std::uint16_t port() const;
    // Accepts clients until close(), handing each to `start` with its slot.
    void start(Limits limits, Start start);
    void close();
    // Clients holding a slot now, and all those refused since the start.
    std::size_t count() const;
    std::size_t refused() const;

  private:
    struct State;
    static asio::awaitable<void> acceptClients(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

}  // namespace scpi
