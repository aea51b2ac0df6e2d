#pragma once

#include <array>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <atomic>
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

#include "instrument/exchangegate.h"
#include "usb/hidplatform.h"
#include "usb/usblink.h"

namespace instrument {

struct UnitReply {
    usb::ExchangeResult result = usb::ExchangeResult::Skipped;
    std::string text;                                // the visible reply
    std::chrono::steady_clock::time_point sent;      // just before the command went out
    std::chrono::steady_clock::time_point received;  // just after the reply came in
    // The same two instants by the wall clock, read next to the steady ones.
    std::chrono::system_clock::time_point sentWall;
    std::chrono::system_clock::time_point receivedWall;
    bool answered() const { return result == usb::ExchangeResult::Performed; }
};

// What discovery found of a unit. A unit keeps its number while it is remembered: one found
// again (by its serial, or by its path when it has none) gets its old number back, a new one the
// lowest number no unit present or remembered holds.
struct UnitIdentity {
    int number = 0;  // 1-based
    std::string path;
    std::string model;     // location 0
    std::string serial;    // location 1
    std::string firmware;  // location 12
    // Fmin and Fmax as the unit gave them (locations 3 and 4), fixed figures read with the rest,
    // so a setting checked against them needs no exchange first.
    std::string fmin;
    std::string fmax;
    bool present = true;  // found by the latest discovery
    // Tells the units that held a number apart: a new entry of the table gets a new value.
    std::uint64_t entry = 0;
};

// The units' link, with a thread per unit. A unit exchange blocks for up to the link's reply
// time limit; doing it there keeps every client and every sweep timer of the network thread
// running meanwhile. Each unit is its own USB device with its own handle, so the units' threads
// exchange at once (usb::UsbLink::exchangeWith) and a silent unit holds up only its own queue.
// On one unit, exchanges run one at a time, so the commands of different clients never
// interleave inside an exchange; sweep steps go before the queries waiting, but never two steps
// in a row while a query waits, so a query waits for at most the step being sent.
//
// Units are found when the link starts, again when an exchange is asked of a unit that is gone
// or its device fails (at most once a second, whoever asks), and when told (asyncRediscover): a
// unit plugged back in is served again under its number, without a restart. A discovery waits
// for the exchanges in flight and runs alone. The table stays bounded: at most kMaxGoneUnits
// gone units are remembered; beyond them the unit gone longest is forgotten, and its number may
// go to a unit found later.
class LinkThread {
  public:
    static constexpr std::size_t kMaxGoneUnits = 32;
    // The highest number a unit can get: every unit present and every unit remembered.
    static constexpr int kMaxNumber = usb::UsbLink::kMaxUnits + static_cast<int>(kMaxGoneUnits);

    explicit LinkThread(usb::HidPlatform& platform);
    ~LinkThread();
    LinkThread(const LinkThread&) = delete;
    LinkThread& operator=(const LinkThread&) = delete;

    // The units present and remembered, by number, as the latest discovery left them; safe
    // from any thread. `discoveries` counts the discoveries, so a caller sees when to look.
    std::vector<UnitIdentity> units() const;
    std::uint64_t discoveries() const;
    // What the latest discovery could not serve and why (no access rights, another program).
    std::vector<std::string> discoveryNotes() const;

    // One exchange with unit `unit`; completes on the handler's executor with a UnitReply.
    // `urgent` puts it before the exchanges waiting on the unit (a sweep step due now).
    template <typename Token>
    auto asyncExchange(int unit, std::string command, bool urgent, Token&& token) {
        return asyncRun<UnitReply>(
            [this, unit, command = std::move(command)] { return exchangeNow(unit, command); },
            [this, unit, urgent](std::function<void()> job) {
                enqueue(unit, std::move(job), urgent);
            },
            std::forward<Token>(token));
    }

    // A client's exchange begun on the calling thread (the network thread): each hand-off to
    // another thread and back wakes a sleeping processor, which costs more than a fast unit's
    // whole exchange. Only when nothing runs or waits on the unit and no discovery runs or waits;
    // nullopt (nothing sent) otherwise, and the caller queues it. The reply is waited for here at
    // most kFirstWait, so a unit fallen silent holds the caller no longer than that: `unfinished`
    // then says the rest of the wait is asyncFinish's, on the unit's own thread, which the caller
    // must ask for at once: the unit takes nothing else, and no discovery starts, until then.
    struct BegunExchange {
        UnitReply reply;
        bool unfinished = false;
    };
    static constexpr std::chrono::milliseconds kFirstWait{2};
    std::optional<BegunExchange> tryExchangeHere(int unit, const std::string& command);
    // Waits out the unfinished exchange's reply on the unit's thread; completes with the reply.
    template <typename Token>
    auto asyncFinish(int unit, Token&& token) {
        return asyncRun<UnitReply>(
            [this, unit] { return finishNow(unit); },
            [this, unit](std::function<void()> job) { enqueueFinish(unit, std::move(job)); },
            std::forward<Token>(token));
    }

    // A discovery once the exchanges in flight are done; completes with the count of units
    // present.
    template <typename Token>
    auto asyncRediscover(Token&& token) {
        return asyncRun<std::size_t>(
            [this] { return rediscover(); },
            [this](std::function<void()> job) { enqueueAlone(std::move(job)); },
            std::forward<Token>(token));
    }

    // Runs a job alone, with no exchange in flight (fault injection of simulated units).
    void post(std::function<void(usb::UsbLink&)> job);

  private:
    static constexpr std::chrono::seconds kRediscoveryInterval{1};

    // One unit's queue and the thread that works through it.
    struct UnitQueue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> steps;   // urgent: sweep steps
        std::deque<std::function<void()>> others;  // clients' exchanges, in the order asked
        std::function<void()> finishing;           // an unfinished exchange's rest: first
        bool stepRanLast = false;
        bool busy = false;  // an exchange of the unit runs (on its thread or begun on a client's)
        bool stopping = false;
        std::thread thread;
    };

    // A unit in the table, with the discovery that last found it gone.
    struct KnownUnit {
        UnitIdentity identity;
        std::uint64_t goneSince = 0;
    };

    // Runs `work` through `submit`; the handler gets its result on its own executor.
    template <typename Result, typename Submit, typename Token>
    auto asyncRun(std::function<Result()> work, Submit submit, Token&& token) {
        return asio::async_initiate<Token, void(Result)>(
            [](auto handler, std::function<Result()> job, Submit submitJob) {
                using Handler = decltype(handler);
                struct Pending {
                    Handler handler;
                    asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
                };
                auto work = asio::make_work_guard(asio::get_associated_executor(handler));
                auto pending =
                    std::make_shared<Pending>(Pending{std::move(handler), std::move(work)});
                submitJob([pending, job = std::move(job)] {
                    Result result = job();
                    auto executor = pending->work.get_executor();
                    asio::post(executor, [pending, result = std::move(result)]() mutable {
                        pending->handler(std::move(result));
                        pending->work.reset();
                    });
                });
            },
            token, std::move(work), std::move(submit));
    }

    UnitQueue& queueOf(int unit);
    void enqueue(int unit, std::function<void()> job, bool urgent);
    void enqueueAlone(std::function<void()> job);
    void enqueueFinish(int unit, std::function<void()> job);
    void release(UnitQueue& queue);
    void runUnit(UnitQueue& queue);
    void runAlone();
    // Asks for a discovery when none ran within the interval; `wait`: until it has run.
    void discoverIfDue(bool wait);

    UnitReply exchangeNow(int unit, const std::string& command);  // may discover first
    UnitReply finishNow(int unit);
    // On the unit's thread, with the gate held shared.
    UnitReply exchangeWith(int unit, const std::string& command);
    UnitReply exchangeAt(int index, const std::string& command);
    bool remembered(int unit) const;
    // These run alone.
    void discover();
    std::size_t rediscover();  // discover(); the count of units present
    int freeNumber() const;
    // Forgets the unit gone longest that this discovery has not found (again); false when none.
    bool forgetOldestGone(const std::vector<bool>& found);
    void keepGoneWithinBound();

    usb::HidPlatform& m_platform;
    std::unique_ptr<usb::UsbLink> m_link;
    ExchangeGate m_gate;
    // Changed only alone: the table, sorted by number.
    std::vector<KnownUnit> m_units;
    std::vector<std::string> m_notes;
    std::uint64_t m_entries = 0;
    // Each number's place in the link's table since the latest discovery (0: gone); a unit's
    // own exchange clears it when the device fails.
    std::array<std::atomic<int>, kMaxNumber + 1> m_linkIndex{};
    // What units(), discoveries() and discoveryNotes() give: a copy made after each discovery.
    mutable std::mutex m_rosterMutex;
    std::vector<UnitIdentity> m_roster;
    std::vector<std::string> m_rosterNotes;
    std::uint64_t m_discoveries = 0;
    // When discoveries ran, and who waits for one.
    std::mutex m_discoveryMutex;
    std::condition_variable m_discovered;
    std::chrono::steady_clock::time_point m_lastDiscovery;
    std::uint64_t m_discoveriesStarted = 0;
    std::uint64_t m_discoveriesDone = 0;
    bool m_discoveryQueued = false;
    std::atomic<bool> m_stopping{false};
    // The units' queues (index 0 takes numbers no unit can have), made when first asked for.
    std::mutex m_queuesMutex;
    std::array<std::unique_ptr<UnitQueue>, kMaxNumber + 1> m_queues;
    // Discoveries and posted jobs: run alone, one after the other, on a thread of their own.
    std::mutex m_aloneMutex;
    std::condition_variable m_aloneWake;
    std::deque<std::function<void()>> m_aloneJobs;
    bool m_aloneStopping = false;
    std::thread m_aloneThread;
};

}  // namespace instrument
