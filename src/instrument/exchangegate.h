#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace instrument {

// Many exchanges at once, one per unit, or one discovery alone. A discovery closes and reopens
// every unit's device, so it waits for the exchanges in flight and holds the next ones until it
// is done. A discovery that waits goes before exchanges asked after it: with 32 units sweeping
// there is no moment without an exchange, and a lock that let them through would starve it.
class ExchangeGate {
  public:
    void enterShared();
    // Enters unless a discovery runs or waits; false (not entered) then.
    bool tryEnterShared();
    void leaveShared();
    void enterAlone();
    void leaveAlone();

    // Holds the gate shared for a scope.
    class Shared {
      public:
        explicit Shared(ExchangeGate& gate) : m_gate(gate) { m_gate.enterShared(); }
        ~Shared() { m_gate.leaveShared(); }
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;

      private:
        ExchangeGate& m_gate;
    };

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_shared = 0;
    std::size_t m_aloneWaiting = 0;
    bool m_alone = false;
};

}  // namespace instrument
