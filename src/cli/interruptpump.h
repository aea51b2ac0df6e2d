#pragma once

#include "core/eventpump.h"

namespace cli {

// The event pump of the command-line tool: nothing to handle but Ctrl+C (SIGINT) and SIGTERM.
// Waiting sleeps until the deadline or the signal, whichever comes first (ppoll on a pipe the
// signal handler writes to), so a dwell ends within the kernel's timer slack and Ctrl+C ends it at
// once. A second Ctrl+C ends the program the default way, for a unit that hangs an exchange.
// One per process. On Windows (win32interruptpump.cpp) a console control handler takes Ctrl+C
// and Ctrl+Break and sets an event; the wait is on that event and a high-resolution waitable
// timer, and the process asks for the 1 ms system timer period while the pump lives (which the
// server's timers of `quor serve` also need).
class InterruptPump : public core::EventPump {
  public:
    InterruptPump();
    ~InterruptPump() override;
    InterruptPump(const InterruptPump&) = delete;
    InterruptPump& operator=(const InterruptPump&) = delete;

    Clock::time_point now() const override;
    void processPendingEvents() override;
    void waitForEventsUntil(Clock::time_point deadline) override;

    // True once SIGINT or SIGTERM arrived.
    bool interrupted() const;

    // Stops taking Ctrl+C and SIGTERM, for code that handles them itself (`quor serve`'s server).
    // On Linux the server's own signal handlers would replace the pump's anyway; on Windows the
    // console control handler installed last is asked first, and the C runtime's, through which
    // the server hears of Ctrl+C, may have been installed before the pump's.
    void handOver();

  private:
    void drain();
};

}  // namespace cli
