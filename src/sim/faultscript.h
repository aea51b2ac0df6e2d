#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class FaultKind {
    Unlock,       // the unit reports a PLL unlocked
    Temperature,  // the unit's temperature drifts
    Silent,       // the unit takes commands and answers none
    Unplug,       // the unit drops off the bus, and comes back when the time is over
    Latency,      // every reply takes this long
    NewSerial,    // each read of the serial number gives one never given before
};

// One line of a fault script: what goes wrong with which unit, and when. Times count from the
// start of the simulation.
struct Fault {
    int line = 0;  // where it was written, for messages
    int unit = 0;  // 1-based, as the programs number the units
    FaultKind kind = FaultKind::Unlock;
    bool reference = false;                // Unlock: the 100 MHz PLL (D0), not the YIG PLL (D1)
    std::optional<double> aboveMHz;        // Unlock: only while the frequency is above this
    std::optional<double> belowMHz;        // Unlock: only while the frequency is below this
    double degreesPerMinute = 0.0;         // Temperature
    std::chrono::milliseconds latency{0};  // Latency
    std::chrono::milliseconds after{0};    // begins this long after the start
    std::optional<std::chrono::milliseconds> lasting;  // nullopt: until the program ends

    // True while the fault's time runs (its frequency condition aside).
    bool activeAt(std::chrono::milliseconds elapsed) const {
        return elapsed >= after && (!lasting || elapsed < after + *lasting);
    }
};

// A fault script that cannot be read; the message names the line.
class FaultScriptError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The faults simulated units are given, read from a script of statements, one per line or
// separated by ";", "#" beginning a comment:
//
//     unit 1: unlock above 15000 MHz
//     unit 2: silent after 30 s for 5 s; unit 1: temperature +0.5 C/min
//
// Every byte is treated as hostile: sizes are bounded and anything unexpected is refused with
// the line it is on.
struct FaultScript {
    static constexpr std::size_t kMaxBytes = 64 * 1024;
    static constexpr std::size_t kMaxFaults = 256;
    static constexpr int kMaxUnit = 32;

    std::vector<Fault> faults;

    // Throws FaultScriptError.
    static FaultScript parse(std::string_view text);
};

}  // namespace sim
