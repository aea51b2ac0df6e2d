#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sim/faultscript.h"

namespace sim {

// The faults of one simulated unit, asked at a time counted from the start of the simulation:
// what the unit does then, and how its replies differ from what its model answers.
class UnitFaults {
  public:
    void add(const Fault& fault) { m_faults.push_back(fault); }
    bool empty() const { return m_faults.empty(); }
    bool unplugs() const;

    bool silentAt(std::chrono::milliseconds elapsed) const;
    bool unpluggedAt(std::chrono::milliseconds elapsed) const;
    bool newSerialAt(std::chrono::milliseconds elapsed) const;
    // How many unplug times have begun by then: each one drops the unit off the bus once, however
    // short it was and however late anyone looked.
    int unplugsBegunBy(std::chrono::milliseconds elapsed) const;
    // The longest latency in force then, if any.
    std::optional<std::chrono::microseconds> latencyAt(std::chrono::milliseconds elapsed) const;

    // The reply to "?" with the bits of the PLLs unlocked then (at the unit's frequency) cleared.
    std::string status(std::string reply, double frequencyMHz,
                       std::chrono::milliseconds elapsed) const;
    // The reply to "T" with the drift until then added, written with the reply's own decimals.
    std::string temperature(std::string reply, std::chrono::milliseconds elapsed) const;

  private:
    std::vector<Fault> m_faults;
};

}  // namespace sim
