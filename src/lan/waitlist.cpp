#include "lan/waitlist.h"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace lan {

asio::awaitable<void> WaitList::waitUntil(Clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    struct Entry {
        std::shared_ptr<std::list<asio::steady_timer*>> list;
        std::list<asio::steady_timer*>::iterator at;
        ~Entry() { list->erase(at); }
    } entry{m_waiting, m_waiting->insert(m_waiting->end(), &timer)};
    asio::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

void WaitList::wakeAll() {
    for (asio::steady_timer* timer : *m_waiting) timer->cancel();
}

}  // namespace lan
