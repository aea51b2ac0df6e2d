#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "usb/hidplatform.h"
#include "usb/unitlistview.h"
#include "usb/usblink.h"

namespace scpi {

struct UnitReply {
    usb::ExchangeResult result = usb::ExchangeResult::Skipped;
    std::string text;                                // the visible reply
    std::chrono::steady_clock::time_point sent;      // just before the command went out
    std::chrono::steady_clock::time_point received;  // just after the reply came in
    bool answered() const { return result == usb::ExchangeResult::Performed; }
};

// What discovery found of a unit, read once when the server starts.
struct UnitIdentity {
    int number = 0;  // 1-based, in discovery order
    std::string path;
    std::string model;     // location 0
    std::string serial;    // location 1
    std::string firmware;  // location 12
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
class UnitBus {
  public:
    explicit UnitBus(usb::HidPlatform& platform);
    ~UnitBus();
    UnitBus(const UnitBus&) = delete;
    UnitBus& operator=(const UnitBus&) = delete;

    const std::vector<UnitIdentity>& units() const { return m_units; }
    // What discovery could not serve and why (no access rights, held by another program).
    const std::vector<std::string>& discoveryNotes() const { return m_notes; }

    // One exchange with unit `unit`; completes on the handler's executor with a UnitReply.
    // `urgent` puts it before exchanges already waiting (a sweep step due now).
    template <typename Token>
    auto asyncExchange(int unit, std::string command, bool urgent, Token&& token) {
        return asio::async_initiate<Token, void(UnitReply)>(
            [this](auto handler, int unitNumber, std::string text, bool first) {
                using Handler = decltype(handler);
                struct Pending {
                    Handler handler;
                    asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
                };
                auto work = asio::make_work_guard(asio::get_associated_executor(handler));
                auto pending =
                    std::make_shared<Pending>(Pending{std::move(handler), std::move(work)});
                enqueue(
                    [this, pending, unitNumber, text = std::move(text)] {
                        UnitReply reply = exchangeNow(unitNumber, text);
                        auto executor = pending->work.get_executor();
                        asio::post(executor, [pending, reply = std::move(reply)]() mutable {
                            pending->handler(std::move(reply));
                            pending->work.reset();
                        });
                    },
                    first);
            },
            token, unit, std::move(command), urgent);
    }

    // The exchange at once on the calling thread, when no exchange runs or waits for the link;
    // nullopt (nothing sent) otherwise, and the caller queues it with asyncExchange.
    std::optional<UnitReply> tryExchangeHere(int unit, const std::string& command);

    // Runs a job on the link's thread between exchanges (fault injection of simulated units).
    void post(std::function<void(usb::UsbLink&)> job);

  private:
    void enqueue(std::function<void()> job, bool urgent);
    void loop();
    UnitReply exchangeNow(int unit, const std::string& command);
    void discover();

    usb::HidPlatform& m_platform;
    std::unique_ptr<usb::UnitListView> m_view;
    std::unique_ptr<usb::UsbLink> m_link;
    std::vector<UnitIdentity> m_units;
    std::vector<std::string> m_notes;
    std::mutex m_linkMutex;  // held for each exchange or job: one user of the link at a time
    std::mutex m_mutex;      // the job queue
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace scpi
