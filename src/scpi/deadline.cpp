#include "scpi/deadline.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace scpi {

struct Deadline::State {
    explicit State(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    Clock::time_point when = Clock::time_point::max();
    std::string reason;
    Expired expired;
    bool stopped = false;
};

Deadline::Deadline(const asio::any_io_executor& executor)
    : m_state(std::make_shared<State>(executor)) {}

Deadline::~Deadline() {
    stop();
}

void Deadline::start(Expired expired) {
    m_state->expired = std::move(expired);
    asio::co_spawn(m_state->timer.get_executor(), watch(m_state), asio::detached);
}

void Deadline::set(Clock::time_point when, std::string reason) {
    // The watch sleeps until the deadline it last saw: woken only for a sooner one, it finds a
    // later one when it wakes.
    const bool sooner = when < m_state->when;
    m_state->when = when;
    m_state->reason = std::move(reason);
    if (sooner) m_state->timer.cancel();
}

Deadline::Clock::time_point Deadline::when() const {
    return m_state->when;
}

void Deadline::stop() noexcept {
    m_state->stopped = true;
    m_state->expired = nullptr;
    try {
        m_state->timer.cancel();
    } catch (...) {
        // A timer that cannot be cancelled finds the watch stopped when it fires.
    }
}

asio::awaitable<void> Deadline::watch(std::shared_ptr<State> state) {
    while (!state->stopped) {
        state->timer.expires_at(state->when);
        asio::error_code ignored;
        co_await state->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        if (state->stopped) break;
        if (Clock::now() < state->when) continue;
        const std::string reason = state->reason;
        state->when = Clock::time_point::max();
        // A copy: what it closes stops this deadline, which lets go of its own.
        if (const Expired expired = state->expired) expired(reason);
    }
}

}  // namespace scpi
