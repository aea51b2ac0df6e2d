#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace scpi {

// The end of what a connection waits for now (a request to be finished, an answer to be taken,
// the next call of a client that is idle), watched by a coroutine of its own. Each operation
// sets its own deadline with the reason its connection is closed for when the deadline passes;
// `expired` is called with that reason, once per deadline. The watch holds only the deadline's
// own state: a connection that is gone takes its watch with it.
class Deadline {
  public:
    using Clock = std::chrono::steady_clock;
    using Expired = std::function<void(const std::string& reason)>;

    explicit Deadline(const asio::any_io_executor& executor);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // Starts the watch; `expired` must not outlive what it closes (capture a weak reference).
    void start(Expired expired);
    // The operation that begins now must end by `when`; a later deadline replaces a sooner one.
    void set(Clock::time_point when, std::string reason);
    void setAfter(Clock::duration wait, std::string reason) {
        set(Clock::now() + wait, std::move(reason));
    }
    // Nothing is awaited now (a call being answered, a line running).
    void clear() { set(Clock::time_point::max(), {}); }
    Clock::time_point when() const;
    // Ends the watch; never throws, so a connection ending on a fault still ends.
    void stop() noexcept;

  private:
    struct State;
    static asio::awaitable<void> watch(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

}  // namespace scpi
