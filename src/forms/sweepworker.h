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
// holds the window's thread; the reply comes back to the window's thread as an event, and the
// next command's due time wakes it through a DeadlineTimer. Nothing here waits in a nested event
// loop.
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
    void exchangeLoop();
    void replied(const sweep::ExchangeOutcome& outcome);

    sweep::SweepMachine& m_machine;
    usb::Exchanger& m_unit;
    std::recursive_mutex& m_linkLock;
    DeadlineTimer m_timer;

    std::mutex m_mutex;  // guards what the two threads share: the command to send, the end
    std::condition_variable m_wakeWorker;
    std::optional<std::string> m_command;
    bool m_ending = false;
    std::thread m_thread;
};

}  // namespace forms
