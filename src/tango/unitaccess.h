#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "instrument/settingrules.h"

namespace tango {

struct UnitIdentity {
    std::string model;
    std::string serial;
    std::string firmware;
};

// What changed on a unit, whoever changed it: the device pushes its events from these.
enum class UnitChange {
    Frequency,
    Level,
    Output,
    Lock,
    Temperature,
    Presence,
    SweepStep,   // a step of the device's sweep went out and was answered
    SweepState,  // a sweep began or ended
};

// A sweep step as it went out: its frequency and where it is in the sweep.
struct SweepStepSent {
    double mhz = 0.0;
    std::uint64_t step = 0;  // from 1, over all the sweep's passes
    int pass = 0;            // from 1
};

// One change as the device hears it: its value in the unit's own units (MHz, dBm, 1 or 0), and
// for a sweep step where it is in the sweep.
struct UnitEvent {
    UnitChange change = UnitChange::Frequency;
    double value = 0.0;
    std::optional<SweepStepSent> step;
};

// A unit that did not do what it was asked, in operator words ("unit 10237 did not answer").
// `gone` tells a unit that is no longer on the bus from one that is there but failing.
class UnitFailure : public std::runtime_error {
  public:
    UnitFailure(const std::string& words, bool gone) : std::runtime_error(words), m_gone(gone) {}
    bool gone() const { return m_gone; }

  private:
    bool m_gone;
};

// One unit as the Tango device reaches it, whatever carries its commands. Each call may block
// for one exchange with the unit; each throws UnitFailure when the unit does not answer. The
// values are the unit's own units: MHz, dBm, degrees C. Limits are not checked here: the
// device checks them against facts() before it sets anything.
class UnitAccess {
  public:
    virtual ~UnitAccess() = default;

    // The unit as the operator knows it, also while it is gone: "unit 10237".
    virtual std::string name() const = 0;

    // Whether the unit is on the bus now; a unit that came back is bound again.
    virtual bool present() = 0;
    virtual UnitIdentity identity() = 0;
    // Fmin, Fmax, the level option and its limits, as the setting rules need them.
    virtual instrument::UnitFacts facts() = 0;

    virtual double frequencyMhz() = 0;
    virtual void setFrequencyMhz(double mhz) = 0;
    // Nothing on a unit without the level control option.
    virtual std::optional<double> levelDbm() = 0;
    virtual void setLevelDbm(double dbm) = 0;
    virtual bool outputOn() = 0;
    virtual void setOutput(bool on) = 0;
    // "Locked", "100MHz Unlocked", "YIG Unlocked"; empty when the unit's status says none.
    virtual std::string lockState() = 0;
    // The reference mode as the unit reads it: "Internal", "External" or "ExtXtal".
    virtual std::string reference() = 0;
    virtual std::optional<double> temperatureC() = 0;
    // The self test's answer as the unit gives it.
    virtual std::string selfTest() = 0;
    // The visible text of one memory location (0 to unit::kLastLocation).
    virtual std::string readLocation(int location) = 0;
    // One unit command as it is, and the visible reply.
    virtual std::string raw(std::string_view command) = 0;
    // One command of a sweep, ahead of the unit's other exchanges waiting; `step` when it is a
    // step, which is heard back as a SweepStep change once the unit has answered it.
    virtual void sweepCommand(std::string_view command,
                              const std::optional<SweepStepSent>& step) = 0;

    // Called after each change, from a thread that is not the device's; may be called while the
    // unit is in use, so it must only take note.
    virtual void onChange(std::function<void(const UnitEvent&)> callback) = 0;
};

}  // namespace tango
