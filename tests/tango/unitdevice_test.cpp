#include "tango/unitdevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using tango::DeviceRefusal;
using tango::DeviceState;
using tango::Pushed;
using tango::UnitDevice;
using tango::UnitFailure;

// A unit whose readings are fields, which records every setting sent to it and can fail the way
// a unit does: gone from the bus, or there and not answering.
class FakeUnit : public tango::UnitAccess {
  public:
    enum class Fault { None, Gone, Silent };

    bool onBus = true;
    Fault fault = Fault::None;
    instrument::UnitFacts unitFacts{2000.0, 20000.0, true, -20.0, 10.0};
    tango::UnitIdentity id{"QUOR-2-20", "10237", "V2.14"};
    double frequency = 2000.0;
    double level = 0.0;
    bool output = true;
    std::string lock = "Locked";
    std::optional<double> temperature = 35.2;
    std::vector<std::string> sent;
    std::vector<tango::SweepStepSent> steps;  // what each sweep step was sent as
    int factsRead = 0;

    std::string name() const override { return "unit 10237"; }
    bool present() override { return onBus; }
    tango::UnitIdentity identity() override { return answer(id); }
    instrument::UnitFacts facts() override {
        ++factsRead;
        return answer(unitFacts);
    }
    double frequencyMhz() override { return answer(frequency); }
    void setFrequencyMhz(double mhz) override {
        answer(0);
        sent.push_back("F" + number(mhz));
        frequency = mhz;
    }
    std::optional<double> levelDbm() override {
        return unitFacts.levelOption ? std::optional(answer(level)) : std::nullopt;
    }
    void setLevelDbm(double dbm) override {
        answer(0);
        sent.push_back("L" + number(dbm));
        level = dbm;
    }
    bool outputOn() override { return answer(output); }
    void setOutput(bool on) override {
        answer(0);
        sent.push_back(on ? "POWERON" : "POWEROFF");
        output = on;
    }
    std::string lockState() override { return answer(lock); }
    std::string reference() override { return answer(std::string("Internal")); }
    std::optional<double> temperatureC() override { return answer(temperature); }
    std::string selfTest() override { return answer(std::string("Pass")); }
    std::string readLocation(int location) override {
        sent.push_back("R" + std::to_string(location));
        return answer("text " + std::to_string(location));
    }
    std::string raw(std::string_view command) override {
        sent.push_back(std::string(command));
        return answer(std::string("OK"));
    }
    void sweepCommand(std::string_view command,
                      const std::optional<tango::SweepStepSent>& step) override {
        answer(0);
        sent.push_back(std::string(command));
        if (step) steps.push_back(*step);
    }
    void onChange(std::function<void(const tango::UnitEvent&)>) override {}

  private:
    static std::string number(double value) {
        std::string text = std::to_string(value);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
        return text;
    }
    template <typename T>
    T answer(T value) {
        if (fault == Fault::Gone) throw UnitFailure("unit 10237 is gone", true);
        if (fault == Fault::Silent) throw UnitFailure("unit 10237 did not answer \"?\"", false);
        return value;
    }
};

class UnitDeviceTest : public ::testing::Test {
  protected:
    FakeUnit unit;
    UnitDevice device{unit, unit.name(), false};
};

// What the operator asks for, and either what reaches the unit or the refusal's words; nothing
// is sent for a refused value.
struct SettingCase {
    const char* what;
    double value;
    const char* sent;     // nullptr: refused
    const char* refusal;  // the words, for a refused value
};

TEST_F(UnitDeviceTest, FrequencyInHzIsCheckedAgainstTheUnitsLimitsBeforeAnythingIsSent) {
    const SettingCase cases[] = {
        {"within", 4.5e9, "F4500", nullptr},
        {"at Fmax", 20e9, "F20000", nullptr},
        {"at Fmin", 2e9, "F2000", nullptr},
        {"above Fmax", 20.5e9, nullptr, "20500 MHz is above this unit's 20000 MHz"},
        {"below Fmin", 1e9, nullptr, "1000 MHz is below this unit's 2000 MHz"},
        {"NaN", std::nan(""), nullptr, nullptr},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.what);
        unit.sent.clear();
        if (c.sent) {
            device.setFrequencyHz(c.value);
            EXPECT_EQ(unit.sent, std::vector<std::string>{c.sent});
            continue;
        }
        try {
            device.setFrequencyHz(c.value);
            ADD_FAILURE() << "taken";
        } catch (const DeviceRefusal& e) {
            if (c.refusal) {
                EXPECT_EQ(e.what(), std::string(c.refusal));
            }
            EXPECT_EQ(device.lastError(), e.what());
        }
        EXPECT_TRUE(unit.sent.empty());
    }
}

TEST_F(UnitDeviceTest, LevelIsBoundedByTheLevelControlsLimitsAndNeedsTheOption) {
    device.setLevelDbm(-5.5);
    EXPECT_EQ(unit.sent, std::vector<std::string>{"L-5.5"});
    EXPECT_THROW(device.setLevelDbm(12.0), DeviceRefusal);
    EXPECT_EQ(device.lastError(), "12 dBm is above this unit's level limit, 10 dBm");

    FakeUnit plain;
    plain.unitFacts = {500.0, 10000.0, false, std::nullopt, std::nullopt};
    UnitDevice without(plain, plain.name(), false);
    EXPECT_THROW(without.setLevelDbm(0.0), DeviceRefusal);
    EXPECT_THROW(without.levelDbm(), DeviceRefusal);
    EXPECT_EQ(without.lastError(), "this unit has no level control option");
    EXPECT_TRUE(plain.sent.empty());
}

TEST_F(UnitDeviceTest, UnreadableLimitsRefuseTheFrequencyRatherThanSendIt) {
    unit.unitFacts.fminMhz = 0.0;
    unit.unitFacts.fmaxMhz = 0.0;
    EXPECT_THROW(device.setFrequencyHz(4.5e9), DeviceRefusal);
    EXPECT_TRUE(unit.sent.empty());
}

TEST_F(UnitDeviceTest, RawCommandsAreRefusedUnlessAllowedAndThenOnlyAsOneUnitCommand) {
    EXPECT_THROW(device.raw("T"), DeviceRefusal);
    EXPECT_TRUE(unit.sent.empty());

    UnitDevice allowed(unit, unit.name(), true);
    struct RawCase {
        std::string command;
        bool taken;
    };
    const RawCase cases[] = {
        {"T", true},
        {"F12345.123456789", true},    // 16 characters
        {"F12345.1234567891", false},  // 17
        {"F2000\nPOWERON", false},
        {std::string("R\0001", 3), false},
        {"\x7f", false},
        {"   ", false},
        {"", false},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.command);
        unit.sent.clear();
        if (c.taken) {
            EXPECT_EQ(allowed.raw(c.command), "OK");
            EXPECT_EQ(unit.sent, std::vector<std::string>{c.command});
        } else {
            EXPECT_THROW(allowed.raw(c.command), DeviceRefusal);
            EXPECT_TRUE(unit.sent.empty());
        }
    }
}

TEST_F(UnitDeviceTest, ReadMemoryTakesARangeWithinTheMapAndNotTooLongForOneRequest) {
    EXPECT_EQ(device.readMemory(16, 17), (std::vector<std::string>{"text 16", "text 17"}));
    const std::pair<long, long> refused[] = {
        {-1, 3}, {5, 4}, {2047, 2048}, {0, UnitDevice::kMaxReadLocations}};
    for (const auto& [first, last] : refused) {
        SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(last));
        unit.sent.clear();
        EXPECT_THROW(device.readMemory(first, last), DeviceRefusal);
        EXPECT_TRUE(unit.sent.empty());
    }
    EXPECT_EQ(device.readMemory(0, UnitDevice::kMaxReadLocations - 1).size(),
              static_cast<std::size_t>(UnitDevice::kMaxReadLocations));
}

TEST_F(UnitDeviceTest, ResetTurnsTheOutputOffFirstThenSetsTheDefaults) {
    unit.frequency = 9000.0;
    device.reset();
    EXPECT_EQ(unit.sent, (std::vector<std::string>{"POWEROFF", "F2000", "L-20"}));
}

TEST(UnitDeviceState, FollowsTheUnitFromUnknownThroughItsOutputLockAndPresence) {
    struct StateCase {
        const char* what;
        bool onBus;
        FakeUnit::Fault fault;
        bool output;
        const char* lock;
        DeviceState state;
        const char* statusHas;
    };
    const StateCase cases[] = {
        {"answering, output on", true, FakeUnit::Fault::None, true, "Locked", DeviceState::On,
         "its RF output is on"},
        {"output off", true, FakeUnit::Fault::None, false, "Locked", DeviceState::Off,
         "its RF output is off"},
        {"unlocked", true, FakeUnit::Fault::None, true, "YIG Unlocked", DeviceState::Fault,
         "not locked: YIG Unlocked"},
        {"silent", true, FakeUnit::Fault::Silent, true, "Locked", DeviceState::Fault,
         "Unit 10237 did not answer \"?\"."},
        {"failing as gone", true, FakeUnit::Fault::Gone, true, "Locked", DeviceState::Unknown,
         "is gone"},
        {"off the bus", false, FakeUnit::Fault::None, true, "Locked", DeviceState::Unknown,
         "is gone"},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeUnit unit;
        UnitDevice device(unit, unit.name(), false);
        EXPECT_EQ(device.snapshot().state, DeviceState::Unknown);
        device.refresh();
        ASSERT_EQ(device.snapshot().state, DeviceState::On);
        unit.onBus = c.onBus;
        unit.fault = c.fault;
        unit.output = c.output;
        unit.lock = c.lock;
        device.refresh();
        EXPECT_EQ(device.snapshot().state, c.state);
        EXPECT_NE(device.snapshot().status.find(c.statusHas), std::string::npos)
            << device.snapshot().status;
    }
}

TEST_F(UnitDeviceTest, RefreshGivesOnlyWhatChangedSinceTheLastLook) {
    const auto first = device.refresh();
    for (const Pushed attribute : {Pushed::Frequency, Pushed::Level, Pushed::RfOutput,
                                   Pushed::LockState, Pushed::Temperature, Pushed::State}) {
        EXPECT_NE(std::find(first.begin(), first.end(), attribute), first.end());
    }
    EXPECT_TRUE(device.refresh().empty());
    unit.temperature = 36.0;
    EXPECT_EQ(device.refresh(), std::vector<Pushed>{Pushed::Temperature});
    unit.frequency = 4500.0;
    // The status names the frequency, so State changes with it.
    EXPECT_EQ(device.refresh(), (std::vector<Pushed>{Pushed::Frequency, Pushed::State}));
    unit.output = false;
    EXPECT_EQ(device.refresh(), (std::vector<Pushed>{Pushed::RfOutput, Pushed::State}));
}

TEST_F(UnitDeviceTest, ASettingIsInTheSnapshotAtOnceSoTheNextLookDoesNotGiveItAgain) {
    device.refresh();
    device.setFrequencyHz(4.5e9);
    device.setLevelDbm(-3.0);
    device.setOutput(false);
    EXPECT_EQ(device.snapshot().frequencyMhz, 4500.0);
    EXPECT_EQ(device.snapshot().levelDbm, -3.0);
    EXPECT_EQ(device.snapshot().outputOn, false);
    // Only what the settings change beyond themselves: the state and its words.
    EXPECT_EQ(device.refresh(), std::vector<Pushed>{Pushed::State});
    EXPECT_EQ(device.snapshot().state, DeviceState::Off);
}

TEST_F(UnitDeviceTest, AUnitThatComesBackIsBoundAgainAndReturnsToOn) {
    device.refresh();
    EXPECT_EQ(unit.factsRead, 1);
    unit.onBus = false;
    device.refresh();
    EXPECT_EQ(device.snapshot().state, DeviceState::Unknown);
    EXPECT_FALSE(device.snapshot().frequencyMhz);
    // Another unit of the same serial number may have other limits: they are read again.
    unit.onBus = true;
    unit.unitFacts.fmaxMhz = 18000.0;
    const auto changed = device.refresh();
    EXPECT_EQ(device.snapshot().state, DeviceState::On);
    EXPECT_EQ(unit.factsRead, 2);
    EXPECT_NE(std::find(changed.begin(), changed.end(), Pushed::State), changed.end());
    EXPECT_THROW(device.setFrequencyHz(19e9), DeviceRefusal);
}

// Runs the device's sweep on a clock of its own, each command when it is due, until `count`
// commands went to the unit or nothing is left to do; gives the commands.
std::vector<std::string> sweepCommands(FakeUnit& unit, UnitDevice& device, std::size_t count) {
    unit.sent.clear();
    auto now = tango::DeviceSweep::Clock::time_point{};
    while (unit.sent.size() < count) {
        const auto due = device.sweep().wakeAt(now);
        if (!due) break;
        now = std::max(now, *due);
        device.sweep().advance(now);
    }
    return unit.sent;
}

TEST_F(UnitDeviceTest, ALinearSweepGoesFromStartTowardsStopAndRepeatsUntilStopped) {
    struct SweepCase {
        const char* what;
        std::vector<double> numbers;
        std::vector<std::string> sent;  // seven commands: two passes and the next one's first
    };
    const SweepCase cases[] = {
        {"up",
         {2e9, 2.2e9, 0.1e9, 0.01},
         {"F2000", "F2100", "F2200", "F2000", "F2100", "F2200", "F2000"}},
        // The step is a size: the direction comes from start and stop.
        {"down",
         {3e9, 2.8e9, 0.1e9, 0.01},
         {"F3000", "F2900", "F2800", "F3000", "F2900", "F2800", "F3000"}},
        {"down with a negative step",
         {3e9, 2.8e9, -0.1e9, 0.01},
         {"F3000", "F2900", "F2800", "F3000", "F2900", "F2800", "F3000"}},
    };
    for (const SweepCase& c : cases) {
        SCOPED_TRACE(c.what);
        device.startLinearSweep(c.numbers);
        EXPECT_EQ(sweepCommands(unit, device, 7), c.sent);
        const tango::SweepProgress progress = device.sweep().progress();
        EXPECT_TRUE(progress.running);
        EXPECT_EQ(progress.step, 7u);
        EXPECT_EQ(progress.pass, 3);
        device.stopSweep();
        // A stop sends nothing: the unit stays on its step.
        EXPECT_TRUE(sweepCommands(unit, device, 1).empty());
        EXPECT_FALSE(device.sweep().progress().running);
    }
}

TEST_F(UnitDeviceTest, StateIsMovingWhileASweepRunsAndFrequencyWritesWaitForItsEnd) {
    device.refresh();
    ASSERT_EQ(device.snapshot().state, DeviceState::On);
    device.startListSweep({0.01, 4e9, 5e9});
    EXPECT_THROW(device.startListSweep({0.01, 4e9}), DeviceRefusal);
    EXPECT_EQ(device.lastError(), "a sweep is running: stop it with StopSweep first");
    device.refresh();
    EXPECT_EQ(device.snapshot().state, DeviceState::Moving);
    EXPECT_NE(device.snapshot().status.find("A sweep is running."), std::string::npos);
    unit.sent.clear();
    EXPECT_THROW(device.setFrequencyHz(3e9), DeviceRefusal);
    EXPECT_EQ(device.lastError(),
              "the frequency is not set while a sweep runs: stop it with StopSweep first");
    EXPECT_TRUE(unit.sent.empty());
    // The level goes to the unit between two steps.
    device.setLevelDbm(-3.0);
    EXPECT_EQ(sweepCommands(unit, device, 3),
              (std::vector<std::string>{"F4000", "F5000", "F4000"}));
    device.stopSweep();
    device.refresh();
    EXPECT_EQ(device.snapshot().state, DeviceState::On);
    device.setFrequencyHz(3e9);

    // Reset ends a sweep first.
    device.startListSweep({0.01, 4e9});
    device.reset();
    EXPECT_FALSE(device.sweep().running());
}

// The device pushes each step's events once the service tells of it: the step has to carry its
// own place, as the sweep may have gone on by then.
TEST_F(UnitDeviceTest, EachSweepStepGoesOutWithItsPlaceInTheSweep) {
    device.startListSweep({0.01, 4e9, 5e9});
    sweepCommands(unit, device, 5);
    const std::vector<std::tuple<double, std::uint64_t, int>> expected{
        {4000.0, 1, 1}, {5000.0, 2, 1}, {4000.0, 3, 2}, {5000.0, 4, 2}, {4000.0, 5, 3}};
    std::vector<std::tuple<double, std::uint64_t, int>> steps;
    for (const tango::SweepStepSent& step : unit.steps)
        steps.emplace_back(step.mhz, step.step, step.pass);
    EXPECT_EQ(steps, expected);
    device.stopSweep();
}

TEST_F(UnitDeviceTest, ARefusedSweepSaysWhyAndSendsNothing) {
    struct RefusalCase {
        bool list;
        std::vector<double> numbers;
        const char* words;
    };
    const RefusalCase cases[] = {
        {false, {2e9, 3e9, 0.0, 0.01}, "a step of 0 MHz never reaches the stop frequency"},
        {false, {2e9, 25e9, 1e9, 0.01}, "25000 MHz is above this unit's 20000 MHz"},
        {false, {1e9, 3e9, 1e9, 0.01}, "1000 MHz is below this unit's 2000 MHz"},
        {false,
         {2e9, 3e9, 1e8},
         "StartLinearSweep takes four numbers: the start and stop "
         "frequencies and the step in Hz, and the dwell in seconds"},
        {false, {2e9, 3e9, 1e8, 0.0001}, "a dwell of 0.1 ms is shorter than the shortest, 1 ms"},
        {true,
         {0.01, 4e9, 5e9, 25e9, 1e9},
         "point 3 of the list, 25000 MHz, is outside unit "
         "10237's range, 2000 MHz to 20000 MHz (as is 1 more)"},
        {true,
         {0.01, std::nan("")},
         "point 1 of the list is outside unit 10237's range, "
         "2000 MHz to 20000 MHz"},
        {true,
         {0.01},
         "StartListSweep takes the dwell in seconds and then the list's frequencies "
         "in Hz"},
        {true, std::vector<double>(1003, 4e9), "a list has at most 1001 frequencies"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.words);
        try {
            if (c.list) {
                device.startListSweep(c.numbers);
            } else {
                device.startLinearSweep(c.numbers);
            }
            ADD_FAILURE() << "taken";
        } catch (const DeviceRefusal& e) {
            EXPECT_EQ(e.what(), std::string(c.words));
            EXPECT_EQ(device.lastError(), c.words);
        }
        EXPECT_FALSE(device.sweep().running());
        EXPECT_TRUE(sweepCommands(unit, device, 1).empty());
    }
}

TEST_F(UnitDeviceTest, ATriggeredSweepSendsOnePointForEachTriggerAndNothingElse) {
    EXPECT_THROW(device.triggerSweep(), DeviceRefusal);
    device.startListSweep({0.01, 4e9});
    EXPECT_THROW(device.triggerSweep(), DeviceRefusal);
    EXPECT_EQ(device.lastError(),
              "no triggered sweep is running: start one with a dwell of 0 and Trigger sends each "
              "point");
    device.stopSweep();

    device.startListSweep({0.0, 4e9, 5e9});
    EXPECT_TRUE(sweepCommands(unit, device, 1).empty());
    device.triggerSweep();
    EXPECT_EQ(sweepCommands(unit, device, 5), std::vector<std::string>{"F4000"});
    // Triggers that come faster than the points are sent each send one, the list over again.
    device.triggerSweep();
    device.triggerSweep();
    device.triggerSweep();
    EXPECT_EQ(sweepCommands(unit, device, 5),
              (std::vector<std::string>{"F5000", "F4000", "F5000"}));
    EXPECT_EQ(device.sweep().progress().step, 4u);
    EXPECT_EQ(device.sweep().progress().pass, 2);
    device.refresh();
    EXPECT_EQ(device.snapshot().state, DeviceState::Moving);
    device.stopSweep();
    EXPECT_THROW(device.triggerSweep(), DeviceRefusal);

    device.startLinearSweep({3e9, 2.8e9, 0.1e9, 0.0});
    device.triggerSweep();
    EXPECT_EQ(sweepCommands(unit, device, 5), std::vector<std::string>{"F3000"});
}

TEST_F(UnitDeviceTest, AUnitThatStopsAnsweringEndsTheSweepAndTheStatusSaysWhere) {
    device.startListSweep({0.01, 4e9, 5e9});
    EXPECT_EQ(sweepCommands(unit, device, 1), std::vector<std::string>{"F4000"});
    unit.fault = FakeUnit::Fault::Silent;
    sweepCommands(unit, device, 1);
    EXPECT_FALSE(device.sweep().running());
    EXPECT_EQ(device.sweep().endWords(), "the sweep ended: unit 10237 did not answer F5000");
    unit.fault = FakeUnit::Fault::None;
    device.refresh();
    EXPECT_EQ(device.snapshot().state, DeviceState::On);
    EXPECT_NE(device.snapshot().status.find("The sweep ended: unit 10237 did not answer F5000."),
              std::string::npos)
        << device.snapshot().status;
}

}  // namespace
