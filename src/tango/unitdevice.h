#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "instrument/settingrules.h"
#include "tango/devicesweep.h"
#include "tango/unitaccess.h"

namespace tango {

// The device's state as Tango's State shows it: Moving while a sweep runs on a unit that
// answers and is locked.
enum class DeviceState { Unknown, On, Off, Fault, Moving };

// The attributes whose change events the device pushes.
enum class Pushed { Frequency, Level, RfOutput, LockState, Temperature, State };

// A request the device does not carry out (a value beyond the unit's limits, a raw command
// while they are off), in operator words; nothing was sent to the unit.
class DeviceRefusal : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the device last read of its unit.
struct Snapshot {
    DeviceState state = DeviceState::Unknown;
    std::string status;
    std::optional<double> frequencyMhz;
    std::optional<double> levelDbm;
    std::optional<bool> outputOn;
    std::string lockState;
    std::optional<double> temperatureC;
};

// One synthesizer as a Tango device sees it, without Tango: the limits of every setting from
// the setting rules, the state and status in operator words, what changed since the last look,
// the last error, and the policy of the raw command. Not thread-safe: the device calls it under
// its monitor.
class UnitDevice {
  public:
    // The most locations one ReadMemory reads: about a second on a full-speed unit, well within
    // a client's usual time limit of three seconds.
    static constexpr int kMaxReadLocations = 128;

    // name: the unit as the operator knows it ("unit 10237").
    UnitDevice(UnitAccess& unit, std::string name, bool allowRaw);

    // Looks at the unit once (binding it again when it came back) and gives the pushed
    // attributes whose value changed since the last look.
    std::vector<Pushed> refresh();
    const Snapshot& snapshot() const { return m_snapshot; }
    const UnitIdentity& identity() const { return m_identity; }
    bool hasLevelOption() const { return m_facts && m_facts->levelOption; }
    const std::string& lastError() const { return m_lastError; }

    // Readings from the unit now, and the settings, each checked against the unit's limits
    // first. Each throws DeviceRefusal or UnitFailure, and keeps its words as the last error.
    // A setting the unit took is in the snapshot at once, so its event goes out with the write
    // rather than after the next look, and that look does not give it again.
    double frequencyHz();
    void setFrequencyHz(double hz);
    double levelDbm();
    void setLevelDbm(double dbm);
    bool outputOn();
    void setOutput(bool on);
    std::string lockState();
    double temperatureC();

    // RF output off, then the frequency and the level at their values after a reset.
    void reset();
    std::string selfTest();
    // The texts of locations first to last, both included.
    std::vector<std::string> readMemory(long first, long last);
    // One unit command as it is: at most 16 printable characters, only with AllowRaw.
    std::string raw(const std::string& command);
    std::string reference();

    // The sweeps (see DeviceSweep): refusals in operator words, kept as the last error. A
    // frequency written while a sweep runs is refused, as it would be lost at the next step.
    void startLinearSweep(const std::vector<double>& numbers);
    void startListSweep(const std::vector<double>& numbers);
    void stopSweep();
    void triggerSweep();
    // What the device's sweep driver runs: advance and wakeAt under the device's monitor.
    DeviceSweep& sweep() { return m_sweep; }

  private:
    template <typename Action>
    auto recorded(Action action) -> decltype(action());
    const instrument::UnitFacts& facts();
    void bind();
    void refuseWhileSweeping(instrument::Setting setting);
    Snapshot look();
    [[noreturn]] void refuse(const std::string& words);

    UnitAccess& m_unit;
    std::string m_name;
    bool m_allowRaw;
    bool m_bound = false;
    bool m_answered = false;
    UnitIdentity m_identity;
    std::optional<instrument::UnitFacts> m_facts;
    Snapshot m_snapshot;
    std::string m_lastError;
    DeviceSweep m_sweep;
};

// The state's status line when the unit answers: the output, and what is wrong if anything.
std::string statusWords(const std::string& name, const Snapshot& snapshot);

}  // namespace tango
