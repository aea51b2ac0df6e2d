#pragma once

#include "core/eventpump.h"

namespace cli {

// The event pump of the command-line tool: nothing to handle but Ctrl+C (SIGINT) and SIGTERM.
// Waiting sleeps until the deadline or the signal, whichever comes first (ppoll on a pipe the
// signal handler writes to), so a dwell ends within the kernel's timer slack and Ctrl+C ends it at
// once. A second Ctrl+C ends the program the default way, for a unit that hangs an exchange.
// One per process. POSIX only; on Windows a console control handler and an event would do this.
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

  private:
    void drain();
};

}  // namespace cli
