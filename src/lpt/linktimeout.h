#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace lpt {

// The unit's handshake line that a wait was for.
enum class Signal {
    Busy,     // the unit should have lowered BUSY
    DataOut,  // the unit should have raised DATA OUT
};

class LinkTimeout : public std::runtime_error {
  public:
    LinkTimeout(Signal signal, std::chrono::milliseconds limit)
        : std::runtime_error(describe(signal, limit)), m_signal(signal), m_limit(limit) {}

    Signal signal() const { return m_signal; }
    std::chrono::milliseconds limit() const { return m_limit; }

  private:
    static std::string describe(Signal signal, std::chrono::milliseconds limit) {
        const std::string within = " within " + std::to_string(limit.count()) + " ms";
        return signal == Signal::Busy ? "the unit did not lower BUSY" + within
                                      : "the unit did not raise DATA OUT" + within;
    }

    Signal m_signal;
    std::chrono::milliseconds m_limit;
};

}  // namespace lpt
