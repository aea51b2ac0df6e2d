#pragma once

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "forms/deadlinetimer.h"
#include "sweep/sweepdriver.h"
#include "sweep/sweepmachine.h"
#include "usb/exchanger.h"

namespace forms {

// Drives the window's sweep machine. Every command of the machine is exchanged on a thread of its
// own, one at a time, under the link's lock, so a unit that is slow or has gone silent never
// holds the window's thread; the reply comes back to the window's thread as an event. While a
// step dwells, the thread is handed the next step ahead with its due time and sends it at that
// moment itself (the window's thread need not wake first); any operation withdraws it. Where the
// host decides what comes next (a pass's end) a DeadlineTimer wakes the window's thread instead.
// Nothing here waits in a nested event loop.
class SweepWorker : public QObject, public sweep::SweepDriver {
  public:
    using Clock = std::chrono::steady_clock;

    // `exchanger` is used only on the worker's thread, with `linkLock` held, which every other
    // user of the link holds too.
    SweepWorker(sweep::SweepMachine& machine, usb::Exchanger& exchanger,
                std::recursive_mutex& linkLock);
    // Waits for the exchange in progress (at most one reply limit) before the thread ends.
    ~SweepWorker() override;
    SweepWorker(const SweepWorker&) = delete;
    SweepWorker& operator=(const SweepWorker&) = delete;

    // Sends what the machine has made due, or sets the timer for when it will be.
    void wake() override;

  private:
    struct Job {
        std::string command;
        std::optional<Clock::time_point> due;  // sent ahead: not before this
    };
    void exchangeLoop();
    void post(Job job);
    // Takes back a job sent ahead that has not gone out; false when it has.
    bool withdraw();
    void sentAhead(const std::string& command, Clock::time_point at);
    void replied(const sweep::ExchangeOutcome& outcome);

    sweep::SweepMachine& m_machine;
    usb::Exchanger& m_unit;
    std::recursive_mutex& m_linkLock;
    DeadlineTimer m_timer;

    std::mutex m_mutex;  // guards what the two threads share: the job, whether it went, the end
    std::condition_variable m_wakeWorker;
    std::optional<Job> m_job;
    bool m_aheadGone = false;  // a job sent ahead went out; its events are on their way
    bool m_ending = false;
    std::thread m_thread;
};

}  // namespace forms
