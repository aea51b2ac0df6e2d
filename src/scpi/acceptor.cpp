#include "scpi/acceptor.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace scpi {

struct Acceptor::Slot::Counts {
    std::size_t total = 0;
    std::size_t refused = 0;
    std::map<std::string, std::size_t> perAddress;
};

// The accept loop holds the state, so a loop resumed after its Acceptor went (its socket closed)
// finds it closed and ends without touching the face.
struct Acceptor::State {
    State(asio::io_context& io, std::string what, ServerLog log)
        : acceptor(io), retry(io), what(std::move(what)), log(std::move(log)) {}
    asio::ip::tcp::acceptor acceptor;
    asio::steady_timer retry;
    std::string what;
    ServerLog log;
    Limits limits;
    Start start;
    std::shared_ptr<Slot::Counts> counts = std::make_shared<Slot::Counts>();
    bool closed = false;
};

Acceptor::Slot::Slot(std::shared_ptr<Counts> counts, std::string address)
    : m_counts(std::move(counts)), m_address(std::move(address)) {
    ++m_counts->total;
    ++m_counts->perAddress[m_address];
}

Acceptor::Slot& Acceptor::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        release();
        m_counts = std::move(other.m_counts);
        m_address = std::move(other.m_address);
    }
    return *this;
}

Acceptor::Slot::~Slot() {
    release();
}

void Acceptor::Slot::release() noexcept {
    if (!m_counts) return;
    --m_counts->total;
    const auto found = m_counts->perAddress.find(m_address);
    if (found != m_counts->perAddress.end() && --found->second == 0)
        m_counts->perAddress.erase(found);
    m_counts.reset();
}

std::size_t Acceptor::shareOf(std::size_t slots) {
    return std::min(slots, std::max<std::size_t>(slots / 2, 4));
}

Acceptor::Acceptor(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint, std::string what,
                   ServerLog log)
    : m_state(std::make_shared<State>(io, std::move(what), std::move(log))) {
    auto& acceptor = m_state->acceptor;
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
}

Acceptor::~Acceptor() {
    close();
}

std::uint16_t Acceptor::port() const {
    return m_state->acceptor.local_endpoint().port();
}

void Acceptor::start(Limits limits, Start start) {
    m_state->limits = limits;
    m_state->start = std::move(start);
    asio::co_spawn(m_state->acceptor.get_executor(), acceptClients(m_state), asio::detached);
}

void Acceptor::close() {
    m_state->closed = true;
    m_state->start = nullptr;
    asio::error_code ignored;
    m_state->acceptor.close(ignored);
    m_state->retry.cancel();
}

std::size_t Acceptor::count() const {
    return m_state->counts->total;
}

std::size_t Acceptor::refused() const {
    return m_state->counts->refused;
}

asio::awaitable<void> Acceptor::acceptClients(std::shared_ptr<State> state) {
    std::chrono::milliseconds wait = kFirstRetry;
    while (!state->closed) {
        asio::error_code ec;
        asio::ip::tcp::socket socket =
            co_await state->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (state->closed || ec == asio::error::operation_aborted) break;
        if (ec) {
            state->log("accepting a " + state->what + " failed: " + ec.message() +
                       "; trying again in " + std::to_string(wait.count()) + " ms");
            state->retry.expires_after(wait);
            co_await state->retry.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            wait = std::min(wait * 2, kLastRetry);
            continue;
        }
        wait = kFirstRetry;
        asio::error_code peerError;
        const auto peer = socket.remote_endpoint(peerError);
        if (peerError) continue;  // gone already: nothing to serve
        std::string address = peer.address().to_string();
        auto& counts = *state->counts;
        const auto held = counts.perAddress.find(address);
        const std::size_t fromAddress = held == counts.perAddress.end() ? 0 : held->second;
        std::string refusal;
        if (counts.total >= state->limits.total) {
            refusal = "already " + std::to_string(counts.total) + " connections";
        } else if (fromAddress >= state->limits.perAddress) {
            refusal = "already " + std::to_string(fromAddress) + " connections from " + address;
        }
        if (!refusal.empty()) {
            ++counts.refused;
            // A client can cause this again and again: kept to a few lines a second an address.
            state->log.fromPeer(address, state->what + " " + address + " refused: " + refusal);
            socket.close(peerError);
            continue;
        }
        Slot slot(state->counts, std::move(address));
        if (const Start start = state->start) start(std::move(socket), std::move(slot));
    }
}

}  // namespace scpi
