#pragma once

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "forms/deadlinetimer.h"
#include "forms/sweepsteplog.h"
#include "sweep/sweepdriver.h"
#include "sweep/sweepmachine.h"
#include "usb/exchanger.h"

namespace forms {

// Drives the window's sweep machine, and runs the window's other exchanges (the refresh, Send,
// Self Test, the unit choice, discovery, the NOVO dump) as jobs. Every command of the machine and
// every job is exchanged on one thread of its own, one at a time, under the link's lock, so a
// unit that is slow or has gone silent never holds the window's thread; the reply comes back to
// the window's thread as an event. Commands and jobs go to the unit in the order they were handed
// over, except that a step sent ahead waits for its moment while jobs handed over meanwhile go
// first (as the operator's click did while the window waited out a dwell). While a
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

    // Runs job on the worker's thread with the link's lock held, after what was handed over
    // before it. Jobs not started when the worker ends are dropped.
    void runJob(std::function<void()> job);

    // The steps of the last sweep with the times of their exchanges, kept on the window's
    // thread; `firstStep` is told when the first step since the window started is in it.
    const SweepStepLog& stepLog() const { return m_stepLog; }
    void onFirstStepLogged(std::function<void()> firstStep) { m_firstStep = std::move(firstStep); }

  private:
    struct Job {
        std::string command;
        std::optional<Clock::time_point> due;  // sent ahead: not before this
        std::uint64_t order = 0;
        bool step = false;  // a step of a run (sent ahead: the step it was given as)
        double mhz = 0.0;
    };
    // The time of day just before the command went out and just after its reply came.
    struct WallTimes {
        std::chrono::system_clock::time_point sent;
        std::chrono::system_clock::time_point received;
    };
    struct WindowJob {
        std::function<void()> run;
        std::uint64_t order = 0;
    };
    // Whether the next thing to do is the first window job rather than the sweep's command.
    bool windowJobFirst() const;
    void exchangeLoop();
    void post(Job job);
    // Takes back a job sent ahead that has not gone out; false when it has.
    bool withdraw();
    void sentAhead(const std::string& command, Clock::time_point at);
    // A step's reply came: its record goes into the step log.
    void logStep(const sweep::ExchangeOutcome& outcome, const WallTimes& wall, double mhz);

    sweep::SweepMachine& m_machine;
    usb::Exchanger& m_unit;
    std::recursive_mutex& m_linkLock;
    DeadlineTimer m_timer;

    // The window thread's: the step log, and where the dwell before the next step began and how
    // long the machine made it.
    SweepStepLog m_stepLog;
    std::function<void()> m_firstStep;
    std::uint64_t m_logIndex = 0;
    std::uint64_t m_machineSteps = 0;  // the machine's count of steps at the last one logged
    std::optional<Clock::time_point> m_dwellStart;
    std::chrono::microseconds m_dwellAsked{0};

    std::mutex m_mutex;  // guards what the two threads share: the job, whether it went, the end
    std::condition_variable m_wakeWorker;
    std::optional<Job> m_job;
    std::deque<WindowJob> m_windowJobs;
    std::uint64_t m_handedOver = 0;  // the order of the latest command or job handed over
    bool m_aheadGone = false;        // a job sent ahead went out; its events are on their way
    bool m_ending = false;
    std::thread m_thread;
};

}  // namespace forms
