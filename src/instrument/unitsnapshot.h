#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "instrument/linkthread.h"
#include "instrument/settingrules.h"
#include "instrument/sweepsettings.h"

namespace instrument {

// The unit's two phase-locked loops as its status byte tells them.
struct LockState {
    bool yigLocked = false;        // D1
    bool referenceLocked = false;  // D0: the 100 MHz loop
    bool locked() const { return yigLocked && referenceLocked; }
};

// The sweep as a face shows it.
struct SweepProgress {
    bool running = false;
    bool armed = false;  // stepped by triggers, not by its dwell
    FrequencyMode mode = FrequencyMode::Cw;
    bool continuous = false;
    // The settings' Start and Stop, the unit's Fmin and Fmax until set; empty while neither is
    // known.
    std::optional<double> startMhz;
    std::optional<double> stopMhz;
    double stepMhz = 0.0;
    std::chrono::microseconds dwell{0};
    // The point of the pass sent last, from 1 (0 before the first), of how many a pass has
    // (none for a pass that never ends), and the pass, from 0.
    std::uint64_t step = 0;
    std::optional<std::uint64_t> stepsPerPass;
    std::uint64_t pass = 0;
};

// What went wrong reading a unit, as SCPI codes it; errorEntry(code, detail) gives its SCPI text.
struct ReadFault {
    int code = 0;
    std::string detail;
};

// One value read from a unit, or why it could not be had.
template <typename T>
struct Reading {
    std::optional<T> value;
    std::optional<ReadFault> fault;
};

// One reading of a unit's state, typed: a value the unit did not give is empty.
struct UnitSnapshot {
    int number = 0;
    UnitIdentity identity;
    bool present = false;
    // Fmin and Fmax, the level control option and its limits, when the unit gave them.
    std::optional<UnitFacts> facts;
    std::optional<double> frequencyMhz;
    std::optional<double> levelDbm;  // empty too on a unit without the level control option
    std::optional<bool> output;
    std::optional<LockState> lock;
    std::optional<double> temperatureC;
    SweepProgress sweep;
    // Why values are missing: none for a unit that answered everything (a missing level control
    // option is no fault).
    std::vector<ReadFault> faults;
};

}  // namespace instrument
