#pragma once

#include <tango.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tango/unitaccess.h"
#include "tango/unitattribute.h"
#include "tango/unitdevice.h"

namespace tango {

// One synthesizer unit as a Tango device, bound to its unit by the device property
// SerialNumber. A thread of its own looks at the unit once a second, and at once after each
// change its unit's stream of changes tells of, and pushes the change events; so a unit pulled
// and plugged back returns to ON by itself. Each sweep step the stream tells of is pushed by the
// sweep's thread. Level is there only for a unit with the level control option.
class QuorSynthesizer : public Tango::Device_5Impl {
  public:
    QuorSynthesizer(Tango::DeviceClass* deviceClass, std::string name, std::size_t position);
    ~QuorSynthesizer() override;

    void init_device() override;
    void delete_device() override;

    void readAttribute(Reading reading, Tango::Attribute& attribute);
    void writeAttribute(Reading reading, Tango::WAttribute& attribute);
    void reset();
    std::string selfTest();
    Tango::DevVarStringArray* readMemory(const Tango::DevVarLongArray& range);
    std::string raw(const std::string& command);
    // list: StartListSweep's numbers, else StartLinearSweep's.
    void startSweep(bool list, const Tango::DevVarDoubleArray& numbers);
    void stopSweep();
    void triggerSweep();

  private:
    void readProperties();
    void watch();
    void wake();
    // On the unit service's thread: takes note and wakes the thread that pushes it.
    void heard(const UnitEvent& event);
    void look();
    void push(const std::vector<Pushed>& changed);
    void addLevelWhenOptioned();
    // The sweep's own thread: each step when it is due, its events pushed at once.
    void drive();
    void kickSweep();
    // The sweep's attributes whose value changed; `step`: a step the stream told of, with its
    // Frequency.
    void pushProgress(const std::optional<SweepStepSent>& step = std::nullopt);
    // Runs an action under the device's monitor from a thread of the device's own.
    template <typename Action>
    void monitored(Action action);
    // Runs a request on the unit; a refusal or a failure becomes a DevFailed in operator words.
    template <typename Request>
    auto asked(const char* origin, Request request) -> decltype(request());

    std::size_t m_position;
    std::optional<std::string> m_serial;
    bool m_allowRaw = false;
    std::unique_ptr<UnitAccess> m_unit;
    std::unique_ptr<UnitDevice> m_device;

    std::thread m_watcher;
    std::thread m_sweeper;
    std::mutex m_mutex;
    std::condition_variable m_wakeup;
    bool m_stop = false;
    bool m_changed = false;
    bool m_sweepKicked = false;
    // Steps heard from the stream, not pushed yet (at most kHeardSteps, the latest).
    std::deque<SweepStepSent> m_heardSteps;
    SweepProgress m_progress;
    bool m_hasLevel = false;

    // What the attributes hand to Tango: it reads them after the read returns.
    Tango::DevDouble m_double = 0.0;
    Tango::DevBoolean m_boolean = false;
    Tango::DevLong64 m_long64 = 0;
    Tango::DevLong m_long = 0;
    std::string m_text;
    Tango::DevString m_textPointer = nullptr;
    // The pushed values' own: Tango sends a read's value from its buffer after the monitor is
    // let go, so a push from the device's threads must not write where a read's value waits.
    Tango::DevDouble m_pushedDouble = 0.0;
    Tango::DevBoolean m_pushedBoolean = false;
    Tango::DevLong64 m_pushedLong64 = 0;
    Tango::DevLong m_pushedLong = 0;
    std::string m_pushedText;
    Tango::DevString m_pushedTextPointer = nullptr;
};

}  // namespace tango
