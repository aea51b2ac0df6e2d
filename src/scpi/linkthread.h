#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "usb/hidplatform.h"
#include "usb/usblink.h"

namespace scpi {

struct UnitReply {
    usb::ExchangeResult result = usb::ExchangeResult::Skipped;
    std::string text;                                // the visible reply
    std::chrono::steady_clock::time_point sent;      // just before the command went out
    std::chrono::steady_clock::time_point received;  // just after the reply came in
    bool answered() const { return result == usb::ExchangeResult::Performed; }
};

// What discovery found of a unit. A unit keeps its number while the server runs: one found
// again (by its serial, or by its path when it has none) gets its old number back, a new one
// the next free number.
struct UnitIdentity {
    int number = 0;  // 1-based, in the order first found
    std::string path;
    std::string model;     // location 0
    std::string serial;    // location 1
    std::string firmware;  // location 12
    bool present = true;   // found by the latest discovery
};

// The units' link, with a thread of its own. A unit exchange blocks for up to the link's reply
// time limit; doing it there keeps every client and every sweep timer of the network thread
// running meanwhile. Exchanges run one at a time, in the order asked (sweep steps first), so
// the commands of different clients never interleave inside an exchange.
//
// A client's query may instead run on the caller's thread (tryExchangeHere) when nothing waits
// for the link: each hand-off to another thread and back wakes a sleeping processor, which costs
// more than a fast unit's whole exchange. Either way the link, and the HID platform behind it,
// is used by one thread at a time, under one lock held for a whole exchange.
//
// Units are found when the thread starts, again when an exchange is asked of a unit that is gone
// (at most once a second), and when told (asyncRediscover): a unit plugged back in is served
// again under its number, without a restart.
class LinkThread {
  public:
    explicit LinkThread(usb::HidPlatform& platform);
    ~LinkThread();
    LinkThread(const LinkThread&) = delete;
    LinkThread& operator=(const LinkThread&) = delete;

    // Every unit found since the start, by number, as the latest discovery left them; safe
    // from any thread. `discoveries` counts the discoveries, so a caller sees when to look.
    std::vector<UnitIdentity> units() const;
    std::uint64_t discoveries() const;
    // What the latest discovery could not serve and why (no access rights, another program).
    std::vector<std::string> discoveryNotes() const;

    // One exchange with unit `unit`; completes on the handler's executor with a UnitReply.
    // `urgent` puts it before exchanges already waiting (a sweep step due now).
    template <typename Token>
    auto asyncExchange(int unit, std::string command, bool urgent, Token&& token) {
        return asyncRun<UnitReply>(
            [this, unit, command = std::move(command)] { return exchangeNow(unit, command); },
            urgent, std::forward<Token>(token));
    }

    // A discovery after the exchanges already waiting; completes with the count of units present.
    template <typename Token>
    auto asyncRediscover(Token&& token) {
        return asyncRun<std::size_t>([this] { return rediscover(); }, false,
                                     std::forward<Token>(token));
    }

    // The exchange at once on the calling thread, when no exchange runs or waits for the link
    // and the unit is present; nullopt (nothing sent) otherwise, and the caller queues it.
    std::optional<UnitReply> tryExchangeHere(int unit, const std::string& command);

    // Runs a job on the link's thread between exchanges (fault injection of simulated units).
    void post(std::function<void(usb::UsbLink&)> job);

  private:
    static constexpr std::chrono::seconds kRediscoveryInterval{1};

    // Runs `work` on the link's thread; the handler gets its result on its own executor.
    template <typename Result, typename Token>
    auto asyncRun(std::function<Result()> work, bool urgent, Token&& token) {
        return asio::async_initiate<Token, void(Result)>(
            [this](auto handler, std::function<Result()> job, bool first) {
                using Handler = decltype(handler);
                struct Pending {
                    Handler handler;
                    asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
                };
                auto work = asio::make_work_guard(asio::get_associated_executor(handler));
                auto pending =
                    std::make_shared<Pending>(Pending{std::move(handler), std::move(work)});
                enqueue(
                    [pending, job = std::move(job)] {
                        Result result = job();
                        auto executor = pending->work.get_executor();
                        asio::post(executor, [pending, result = std::move(result)]() mutable {
                            pending->handler(std::move(result));
                            pending->work.reset();
                        });
                    },
                    first);
            },
            token, std::move(work), urgent);
    }

    void enqueue(std::function<void()> job, bool urgent);
    void loop();
    // These run with the link lock held. `unit` is a unit's number, `index` its place in the
    // link's table since the latest discovery.
    UnitReply exchangeNow(int unit, const std::string& command);  // may discover first
    UnitReply exchangeWith(int unit, const std::string& command);
    UnitReply exchangeAt(int index, const std::string& command);
    int linkIndex(int unit) const;
    bool rediscoveryDue() const;
    void discover();
    std::size_t rediscover();  // discover(); the count of units present

    usb::HidPlatform& m_platform;
    std::unique_ptr<usb::UsbLink> m_link;
    std::vector<std::string> m_notes;
    // Under the link lock: the units by number, and each one's place in the link's table (0: gone).
    std::vector<UnitIdentity> m_units;
    std::vector<int> m_linkIndex;
    std::chrono::steady_clock::time_point m_lastDiscovery;
    // What units(), discoveries() and discoveryNotes() give: a copy made after each discovery.
    mutable std::mutex m_rosterMutex;
    std::vector<UnitIdentity> m_roster;
    std::vector<std::string> m_rosterNotes;
    std::uint64_t m_discoveries = 0;
    std::mutex m_linkMutex;  // held for each exchange or job: one user of the link at a time
    std::mutex m_mutex;      // the job queue
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace scpi
