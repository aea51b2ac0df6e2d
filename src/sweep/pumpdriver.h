#pragma once

#include <functional>

#include "core/eventpump.h"
#include "sweep/sweepdriver.h"
#include "sweep/sweepmachine.h"
#include "usb/exchanger.h"

namespace sweep {

// Drives a sweep machine from an event pump on the calling thread: sends what is due through the
// exchanger (each exchange holds the thread until its reply) and sleeps in the pump until the
// next command is due. quor's sweep runs on it; so do the tests of the window's sweep controls,
// on a fake clock.
class PumpDriver : public SweepDriver {
  public:
    PumpDriver(SweepMachine& machine, usb::Exchanger& exchanger, core::EventPump& pump)
        : m_machine(machine), m_unit(exchanger), m_pump(pump) {}

    // Asked after every wake-up: true performs Stop on the machine (Ctrl+C).
    void setStopRequest(std::function<bool()> stopRequested) {
        m_stopRequested = std::move(stopRequested);
    }

    // Runs until the machine has nothing left to do. Handlers run in the pump meanwhile may
    // operate on the machine; a call made from inside such a handler returns at once, and the
    // outer call goes on.
    void runUntilIdle();
    void wake() override { runUntilIdle(); }
    bool driving() const { return m_driving; }

  private:
    SweepMachine& m_machine;
    usb::Exchanger& m_unit;
    core::EventPump& m_pump;
    std::function<bool()> m_stopRequested;
    bool m_driving = false;
};

}  // namespace sweep
