#include "tango/quorsynthesizer.h"

#include <chrono>
#include <exception>

#include "tango/quorsynthesizerclass.h"

namespace tango {

namespace {

// The watcher's look at a unit: modest, as a unit answers each look with five exchanges.
constexpr auto kLookInterval = std::chrono::seconds(1);
// A sweep step that did not get the device's monitor is tried again after this.
constexpr auto kMonitorRetry = std::chrono::milliseconds(10);
// Steps heard and not yet pushed, beyond which the oldest are pushed no more: a client sees the
// latest, as the stream itself folds for a listener that does not keep up.
constexpr std::size_t kHeardSteps = 256;

const char* attributeName(Pushed attribute) {
    switch (attribute) {
        case Pushed::Frequency:
            return "Frequency";
        case Pushed::Level:
            return "Level";
        case Pushed::RfOutput:
            return "RfOutput";
        case Pushed::LockState:
            return "LockState";
        case Pushed::Temperature:
            return "Temperature";
        case Pushed::State:
            return "State";
    }
    return "State";
}

Tango::DevState tangoState(DeviceState state) {
    switch (state) {
        case DeviceState::On:
            return Tango::ON;
        case DeviceState::Off:
            return Tango::OFF;
        case DeviceState::Fault:
            return Tango::FAULT;
        case DeviceState::Moving:
            return Tango::MOVING;
        case DeviceState::Unknown:
            return Tango::UNKNOWN;
    }
    return Tango::UNKNOWN;
}

}  // namespace

QuorSynthesizer::QuorSynthesizer(Tango::DeviceClass* deviceClass, std::string name,
                                 std::size_t position)
    : Tango::Device_5Impl(deviceClass, name), m_position(position) {
    init_device();
}

QuorSynthesizer::~QuorSynthesizer() {
    delete_device();
}

void QuorSynthesizer::readProperties() {
    m_serial.reset();
    m_allowRaw = false;
    if (!Tango::Util::_UseDb) return;
    Tango::DbData properties;
    properties.push_back(Tango::DbDatum("SerialNumber"));
    properties.push_back(Tango::DbDatum("AllowRaw"));
    get_db_device()->get_property(properties);
    std::string serial;
    if (!properties[0].is_empty() && (properties[0] >> serial) && !serial.empty())
        m_serial = serial;
    bool allowRaw = false;
    if (!properties[1].is_empty() && (properties[1] >> allowRaw)) m_allowRaw = allowRaw;
}

void QuorSynthesizer::init_device() {
    readProperties();
    m_unit = QuorSynthesizerClass::instance().units().unitFor(m_serial, m_position);
    m_device = std::make_unique<UnitDevice>(*m_unit, m_unit->name(), m_allowRaw);
    m_unit->onChange([this](const UnitEvent& event) { heard(event); });
    set_state(Tango::UNKNOWN);
    set_status(m_device->snapshot().status);
    for (const char* name : {"Frequency", "RfOutput", "LockState", "Temperature", "State",
                             "SweepRunning", "SweepStep", "SweepPass"}) {
        set_change_event(name, true, false);
    }
    m_progress = {};
    {
        std::lock_guard lock(m_mutex);
        m_heardSteps.clear();
        m_stop = false;
    }
    m_watcher = std::thread([this] { watch(); });
    m_sweeper = std::thread([this] { drive(); });
}

void QuorSynthesizer::delete_device() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wakeup.notify_all();
    for (std::thread* thread : {&m_watcher, &m_sweeper}) {
        if (thread->joinable()) thread->join();
    }
    m_device.reset();
    m_unit.reset();
}

void QuorSynthesizer::wake() {
    {
        std::lock_guard lock(m_mutex);
        m_changed = true;
    }
    m_wakeup.notify_all();
}

void QuorSynthesizer::heard(const UnitEvent& event) {
    {
        std::lock_guard lock(m_mutex);
        if (event.change == UnitChange::SweepStep && event.step) {
            m_heardSteps.push_back(*event.step);
            if (m_heardSteps.size() > kHeardSteps) m_heardSteps.pop_front();
        } else {
            m_changed = true;
        }
    }
    m_wakeup.notify_all();
}

template <typename Action>
void QuorSynthesizer::monitored(Action action) {
    try {
        // Client requests run under the same monitor, so a look or a step never interleaves
        // with one. (Tango's AutoTangoMonitor, which does the same, trips GCC 12's
        // maybe-uninitialized warning at -O3.)
        Tango::TangoMonitor& monitor = get_dev_monitor();
        monitor.get_monitor();
        try {
            action();
        } catch (...) {
            monitor.rel_monitor();
            throw;
        }
        monitor.rel_monitor();
    } catch (const Tango::DevFailed&) {
        // The monitor stayed taken past its time limit (a long request): again next time.
    } catch (const std::exception&) {
    }
}

void QuorSynthesizer::watch() {
    // Tango's monitor tells its holder by omniORB's thread identity, which this thread, not
    // started by omniORB, has only when it asks for one.
    omni_thread::ensure_self identity;
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        m_changed = false;
        lock.unlock();
        monitored([this] { look(); });
        lock.lock();
        m_wakeup.wait_for(lock, kLookInterval, [this] { return m_stop || m_changed; });
    }
}

void QuorSynthesizer::kickSweep() {
    {
        std::lock_guard lock(m_mutex);
        m_sweepKicked = true;
    }
    m_wakeup.notify_all();
}

void QuorSynthesizer::drive() {
    omni_thread::ensure_self identity;
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        m_sweepKicked = false;
        std::deque<SweepStepSent> steps;
        steps.swap(m_heardSteps);
        lock.unlock();
        // Soon again when the monitor could not be had (a long request kept it past its limit).
        std::optional<DeviceSweep::Clock::time_point> next =
            DeviceSweep::Clock::now() + kMonitorRetry;
        monitored([&] {
            for (const SweepStepSent& step : steps) pushProgress(step);
            steps.clear();
            DeviceSweep& sweep = m_device->sweep();
            const bool wasRunning = sweep.running();
            sweep.advance(DeviceSweep::Clock::now());
            // A sweep that ended by itself (its unit did not answer): no step tells of it.
            if (wasRunning && !sweep.running()) pushProgress();
            next = sweep.wakeAt(DeviceSweep::Clock::now());
        });
        lock.lock();
        // Steps the monitor could not be had for wait for the next round.
        for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
            m_heardSteps.push_front(*step);
        }
        const auto kicked = [this] { return m_stop || m_sweepKicked || !m_heardSteps.empty(); };
        if (!next) {
            m_wakeup.wait(lock, kicked);
        } else {
            m_wakeup.wait_until(lock, *next, kicked);
        }
    }
}

void QuorSynthesizer::pushProgress(const std::optional<SweepStepSent>& step) {
    SweepProgress now = m_device->sweep().progress();
    if (step) {
        m_pushedDouble = step->mhz * 1e6;
        push_change_event("Frequency", &m_pushedDouble);
        // The step's own place, which the sweep may have passed by the time the stream told of
        // it; never back, so a step heard late does not undo a later one.
        if (step->step <= m_progress.step) return;
        now.step = step->step;
        now.pass = step->pass;
    }
    if (now == m_progress) return;
    if (now.running != m_progress.running) {
        m_pushedBoolean = now.running;
        push_change_event("SweepRunning", &m_pushedBoolean);
        // A sweep that ended by itself: State leaves MOVING at the next look.
        if (!now.running) wake();
    }
    if (now.step != m_progress.step) {
        m_pushedLong64 = static_cast<Tango::DevLong64>(now.step);
        push_change_event("SweepStep", &m_pushedLong64);
    }
    if (now.pass != m_progress.pass) {
        m_pushedLong = now.pass;
        push_change_event("SweepPass", &m_pushedLong);
    }
    m_progress = now;
}

void QuorSynthesizer::look() {
    const auto changed = m_device->refresh();
    addLevelWhenOptioned();
    const Snapshot& seen = m_device->snapshot();
    set_state(tangoState(seen.state));
    set_status(seen.status);
    push(changed);
}

void QuorSynthesizer::addLevelWhenOptioned() {
    if (m_hasLevel || !m_device->hasLevelOption()) return;
    add_attribute(QuorSynthesizerClass::levelAttribute());
    set_change_event("Level", true, false);
    m_hasLevel = true;
}

void QuorSynthesizer::push(const std::vector<Pushed>& changed) {
    const Snapshot& seen = m_device->snapshot();
    // A look that did not hear the unit has no readings to push; State says why.
    const bool answered = seen.outputOn.has_value();
    for (const Pushed attribute : changed) {
        const char* name = attributeName(attribute);
        switch (attribute) {
            case Pushed::Frequency:
                if (!seen.frequencyMhz) continue;
                m_pushedDouble = *seen.frequencyMhz * 1e6;
                push_change_event(name, &m_pushedDouble);
                break;
            case Pushed::Level:
                if (!seen.levelDbm) continue;
                m_pushedDouble = *seen.levelDbm;
                push_change_event(name, &m_pushedDouble);
                break;
            case Pushed::RfOutput:
                if (!seen.outputOn) continue;
                m_pushedBoolean = *seen.outputOn;
                push_change_event(name, &m_pushedBoolean);
                break;
            case Pushed::LockState:
                if (!answered) continue;
                m_pushedText = seen.lockState;
                m_pushedTextPointer = m_pushedText.data();
                push_change_event(name, &m_pushedTextPointer);
                break;
            case Pushed::Temperature:
                if (!seen.temperatureC) continue;
                m_pushedDouble = *seen.temperatureC;
                push_change_event(name, &m_pushedDouble);
                break;
            case Pushed::State:
                // Tango reads the state itself; handing it one leaks a sequence a push.
                push_change_event(name);
                break;
        }
    }
}

template <typename Request>
auto QuorSynthesizer::asked(const char* origin, Request request) -> decltype(request()) {
    try {
        return request();
    } catch (const DeviceRefusal& e) {
        Tango::Except::throw_exception("QUOR_Refused", e.what(), origin);
    } catch (const UnitFailure& e) {
        Tango::Except::throw_exception(e.gone() ? "QUOR_UnitGone" : "QUOR_UnitFailed", e.what(),
                                       origin);
    }
}

void QuorSynthesizer::readAttribute(Reading reading, Tango::Attribute& attribute) {
    const char* origin = "QuorSynthesizer::read_attr";
    auto text = [&](const std::string& value) {
        m_text = value;
        m_textPointer = m_text.data();
        attribute.set_value(&m_textPointer);
    };
    switch (reading) {
        case Reading::Frequency:
            m_double = asked(origin, [&] { return m_device->frequencyHz(); });
            attribute.set_value(&m_double);
            break;
        case Reading::Level:
            m_double = asked(origin, [&] { return m_device->levelDbm(); });
            attribute.set_value(&m_double);
            break;
        case Reading::RfOutput:
            m_boolean = asked(origin, [&] { return m_device->outputOn(); });
            attribute.set_value(&m_boolean);
            break;
        case Reading::LockState:
            text(asked(origin, [&] { return m_device->lockState(); }));
            break;
        case Reading::Temperature:
            m_double = asked(origin, [&] { return m_device->temperatureC(); });
            attribute.set_value(&m_double);
            break;
        case Reading::Model:
            text(m_device->identity().model);
            break;
        case Reading::Serial:
            text(m_device->identity().serial);
            break;
        case Reading::Firmware:
            text(m_device->identity().firmware);
            break;
        case Reading::LastError:
            text(m_device->lastError());
            break;
        case Reading::Reference:
            text(asked(origin, [&] { return m_device->reference(); }));
            break;
        case Reading::SweepRunning:
            m_boolean = m_device->sweep().progress().running;
            attribute.set_value(&m_boolean);
            break;
        case Reading::SweepStep:
            m_long64 = static_cast<Tango::DevLong64>(m_device->sweep().progress().step);
            attribute.set_value(&m_long64);
            break;
        case Reading::SweepPass:
            m_long = m_device->sweep().progress().pass;
            attribute.set_value(&m_long);
            break;
    }
}

void QuorSynthesizer::writeAttribute(Reading reading, Tango::WAttribute& attribute) {
    const char* origin = "QuorSynthesizer::write_attr";
    switch (reading) {
        case Reading::Frequency: {
            Tango::DevDouble hz = 0.0;
            attribute.get_write_value(hz);
            asked(origin, [&] { m_device->setFrequencyHz(hz); });
            push({Pushed::Frequency});
            break;
        }
        case Reading::Level: {
            Tango::DevDouble dbm = 0.0;
            attribute.get_write_value(dbm);
            asked(origin, [&] { m_device->setLevelDbm(dbm); });
            push({Pushed::Level});
            break;
        }
        case Reading::RfOutput: {
            Tango::DevBoolean on = false;
            attribute.get_write_value(on);
            asked(origin, [&] { m_device->setOutput(on); });
            push({Pushed::RfOutput});
            break;
        }
        default:
            return;
    }
    // State and Status follow at the look this wakes.
    wake();
}

void QuorSynthesizer::reset() {
    asked("QuorSynthesizer::Reset", [&] { m_device->reset(); });
    pushProgress();
    wake();
}

void QuorSynthesizer::startSweep(bool list, const Tango::DevVarDoubleArray& numbers) {
    const std::vector<double> values(numbers.get_buffer(), numbers.get_buffer() + numbers.length());
    asked(list ? "QuorSynthesizer::StartListSweep" : "QuorSynthesizer::StartLinearSweep", [&] {
        if (list) {
            m_device->startListSweep(values);
        } else {
            m_device->startLinearSweep(values);
        }
    });
    // State is MOVING when the command returns; the steps go from the sweep's thread.
    look();
    pushProgress();
    kickSweep();
}

void QuorSynthesizer::triggerSweep() {
    asked("QuorSynthesizer::Trigger", [&] { m_device->triggerSweep(); });
    kickSweep();
}

void QuorSynthesizer::stopSweep() {
    m_device->stopSweep();
    look();
    pushProgress();
    kickSweep();
}

std::string QuorSynthesizer::selfTest() {
    return asked("QuorSynthesizer::SelfTest", [&] { return m_device->selfTest(); });
}

Tango::DevVarStringArray* QuorSynthesizer::readMemory(const Tango::DevVarLongArray& range) {
    if (range.length() != 2) {
        Tango::Except::throw_exception("QUOR_Refused",
                                       "ReadMemory takes two numbers: the first and the last "
                                       "memory location",
                                       "QuorSynthesizer::ReadMemory");
    }
    const auto texts = asked("QuorSynthesizer::ReadMemory",
                             [&] { return m_device->readMemory(range[0], range[1]); });
    auto* answer = new Tango::DevVarStringArray();
    answer->length(static_cast<CORBA::ULong>(texts.size()));
    for (CORBA::ULong k = 0; k < texts.size(); ++k)
        (*answer)[k] = CORBA::string_dup(texts[k].c_str());
    return answer;
}

std::string QuorSynthesizer::raw(const std::string& command) {
    const auto reply = asked("QuorSynthesizer::Raw", [&] { return m_device->raw(command); });
    wake();
    return reply;
}

}  // namespace tango
