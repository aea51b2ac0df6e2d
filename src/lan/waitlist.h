#pragma once

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <list>
#include <memory>

namespace lan {

// Coroutines of the network thread waiting for something to change (an answer to come, a lock
// to be released, a call to be aborted): each sleeps until its own deadline or until anything
// changes, then looks again at what it waits for.
class WaitList {
  public:
    using Clock = std::chrono::steady_clock;

    // Returns at `deadline` or at the next wakeAll, whichever comes first.
    asio::awaitable<void> waitUntil(Clock::time_point deadline);
    void wakeAll();

  private:
    // Shared with the waiting coroutines, which take themselves off it however they end (also
    // when their frames are destroyed with the io_context, after the list's owner).
    std::shared_ptr<std::list<asio::steady_timer*>> m_waiting =
        std::make_shared<std::list<asio::steady_timer*>>();
};

}  // namespace lan
