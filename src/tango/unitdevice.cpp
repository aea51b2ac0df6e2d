#include "tango/unitdevice.h"

#include <utility>

#include "unit/commands.h"
#include "unit/synthesizer.h"

namespace tango {

namespace {

constexpr double kHzPerMhz = 1e6;

bool printable(const std::string& text) {
    for (const char c : text) {
        if (c < ' ' || c > '~') return false;
    }
    return true;
}

// Failure words as a status line: "Unit 10237 did not answer "?"."
std::string sentence(std::string words) {
    if (!words.empty() && words[0] >= 'a' && words[0] <= 'z')
        words[0] = static_cast<char>(words[0] - 'a' + 'A');
    return words + ".";
}

void addChange(std::vector<Pushed>& changed, bool differs, Pushed attribute) {
    if (differs) changed.push_back(attribute);
}

}  // namespace

UnitDevice::UnitDevice(UnitAccess& unit, std::string name, bool allowRaw)
    : m_unit(unit), m_name(name), m_allowRaw(allowRaw), m_sweep(unit, std::move(name)) {
    m_snapshot.status = "Waiting for " + m_name + " to answer.";
}

template <typename Action>
auto UnitDevice::recorded(Action action) -> decltype(action()) {
    try {
        return action();
    } catch (const std::exception& e) {
        m_lastError = e.what();
        throw;
    }
}

void UnitDevice::refuse(const std::string& words) {
    throw DeviceRefusal(words);
}

void UnitDevice::bind() {
    m_identity = m_unit.identity();
    m_facts = m_unit.facts();
    m_bound = true;
}

const instrument::UnitFacts& UnitDevice::facts() {
    if (!m_bound) bind();
    return *m_facts;
}

Snapshot UnitDevice::look() {
    Snapshot seen;
    if (!m_unit.present()) {
        m_bound = false;
        seen.status = m_answered ? "The " + m_name +
                                       " is gone: check its USB cable. The device takes it back "
                                       "when it returns."
                                 : "Waiting for " + m_name + " to answer: it is not on the bus.";
        return seen;
    }
    try {
        if (!m_bound) bind();
        seen.frequencyMhz = m_unit.frequencyMhz();
        if (m_facts->levelOption) seen.levelDbm = m_unit.levelDbm();
        seen.outputOn = m_unit.outputOn();
        seen.lockState = m_unit.lockState();
        seen.temperatureC = m_unit.temperatureC();
    } catch (const UnitFailure& e) {
        m_lastError = e.what();
        if (e.gone()) {
            m_bound = false;
            seen = Snapshot{};
            seen.status = "The " + m_name + " is gone: check its USB cable.";
            return seen;
        }
        seen.state = DeviceState::Fault;
        seen.status = sentence(e.what());
        return seen;
    }
    m_answered = true;
    const bool locked = seen.lockState == "Locked";
    seen.state = !locked             ? DeviceState::Fault
                 : m_sweep.running() ? DeviceState::Moving
                 : *seen.outputOn    ? DeviceState::On
                                     : DeviceState::Off;
    seen.status = statusWords(m_name, seen);
    if (m_sweep.running()) {
        seen.status += " A sweep is running.";
    } else if (!m_sweep.endWords().empty()) {
        seen.status += " " + sentence(m_sweep.endWords());
    }
    return seen;
}

std::vector<Pushed> UnitDevice::refresh() {
    const Snapshot seen = look();
    std::vector<Pushed> changed;
    addChange(changed, seen.frequencyMhz != m_snapshot.frequencyMhz, Pushed::Frequency);
    addChange(changed, seen.levelDbm != m_snapshot.levelDbm, Pushed::Level);
    addChange(changed, seen.outputOn != m_snapshot.outputOn, Pushed::RfOutput);
    addChange(changed, seen.lockState != m_snapshot.lockState, Pushed::LockState);
    addChange(changed, seen.temperatureC != m_snapshot.temperatureC, Pushed::Temperature);
    addChange(changed, seen.state != m_snapshot.state || seen.status != m_snapshot.status,
              Pushed::State);
    m_snapshot = seen;
    return changed;
}

double UnitDevice::frequencyHz() {
    return recorded([&] { return m_unit.frequencyMhz() * kHzPerMhz; });
}

void UnitDevice::refuseWhileSweeping(instrument::Setting setting) {
    if (m_sweep.running() &&
        instrument::ruleOf(setting).whileSweeping == instrument::WhileSweeping::Refused) {
        refuse("the " + std::string(instrument::ruleOf(setting).name) +
               " is not set while a sweep runs: stop it with StopSweep first");
    }
}

void UnitDevice::setFrequencyHz(double hz) {
    recorded([&] {
        refuseWhileSweeping(instrument::Setting::Frequency);
        const auto checked =
            instrument::check(instrument::Setting::Frequency, hz / kHzPerMhz, facts(), {});
        if (checked.refusal) refuse(checked.refusal->words);
        m_unit.setFrequencyMhz(*checked.value);
        m_snapshot.frequencyMhz = *checked.value;
    });
}

double UnitDevice::levelDbm() {
    return recorded([&] {
        if (!facts().levelOption) refuse("this unit has no level control option");
        const auto level = m_unit.levelDbm();
        if (!level) throw UnitFailure("the " + m_name + " gave no level reading", false);
        return *level;
    });
}

void UnitDevice::setLevelDbm(double dbm) {
    recorded([&] {
        const auto checked = instrument::check(instrument::Setting::Level, dbm, facts(), {});
        if (checked.refusal) refuse(checked.refusal->words);
        m_unit.setLevelDbm(*checked.value);
        m_snapshot.levelDbm = *checked.value;
    });
}

bool UnitDevice::outputOn() {
    return recorded([&] { return m_unit.outputOn(); });
}

void UnitDevice::setOutput(bool on) {
    recorded([&] {
        m_unit.setOutput(on);
        m_snapshot.outputOn = on;
    });
}

std::string UnitDevice::lockState() {
    return recorded([&] { return m_unit.lockState(); });
}

double UnitDevice::temperatureC() {
    return recorded([&] {
        const auto temperature = m_unit.temperatureC();
        if (!temperature) {
            throw UnitFailure("the " + m_name + " gave no temperature reading", false);
        }
        return *temperature;
    });
}

void UnitDevice::reset() {
    recorded([&] {
        m_sweep.stop();
        m_unit.setOutput(false);
        using instrument::Setting;
        const auto frequency = instrument::limitsOf(Setting::Frequency, facts(), {});
        if (!frequency) refuse("this unit's limits for its frequency are not readable");
        m_unit.setFrequencyMhz(frequency->def);
        if (const auto level = instrument::limitsOf(Setting::Level, facts(), {})) {
            m_unit.setLevelDbm(level->def);
        }
    });
}

std::string UnitDevice::selfTest() {
    return recorded([&] { return m_unit.selfTest(); });
}

std::vector<std::string> UnitDevice::readMemory(long first, long last) {
    return recorded([&] {
        if (first < 0 || last > unit::kLastLocation || first > last) {
            refuse("a memory location range runs from 0 to " + std::to_string(unit::kLastLocation) +
                   ", first to last");
        }
        if (last - first + 1 > kMaxReadLocations) {
            refuse("at most " + std::to_string(kMaxReadLocations) +
                   " memory locations are read at once");
        }
        std::vector<std::string> texts;
        for (long location = first; location <= last; ++location) {
            texts.push_back(m_unit.readLocation(static_cast<int>(location)));
        }
        return texts;
    });
}

std::string UnitDevice::raw(const std::string& command) {
    return recorded([&] {
        if (!m_allowRaw) {
            refuse(
                "raw unit commands are off on this device; set its property AllowRaw to true "
                "to allow them");
        }
        if (command.size() > unit::kMaxCommandLength || !printable(command)) {
            refuse("a unit command has at most " + std::to_string(unit::kMaxCommandLength) +
                   " printable characters");
        }
        if (command.find_first_not_of(' ') == std::string::npos) {
            refuse("the unit command is empty");
        }
        return m_unit.raw(command);
    });
}

std::string UnitDevice::reference() {
    return recorded([&] { return m_unit.reference(); });
}

void UnitDevice::startLinearSweep(const std::vector<double>& numbers) {
    recorded([&] { m_sweep.startLinear(numbers, facts()); });
}

void UnitDevice::startListSweep(const std::vector<double>& numbers) {
    recorded([&] { m_sweep.startList(numbers, facts()); });
}

void UnitDevice::triggerSweep() {
    recorded([&] { m_sweep.trigger(); });
}

void UnitDevice::stopSweep() {
    m_sweep.stop();
}

std::string statusWords(const std::string& name, const Snapshot& snapshot) {
    const std::string frequency =
        snapshot.frequencyMhz
            ? instrument::inOperatorUnits(instrument::Quantity::Frequency, *snapshot.frequencyMhz)
            : std::string("an unknown frequency");
    std::string words = "The " + name + " is set to " + frequency;
    if (snapshot.levelDbm) {
        words +=
            ", " + instrument::inOperatorUnits(instrument::Quantity::Level, *snapshot.levelDbm);
    }
    words +=
        snapshot.outputOn.value_or(false) ? "; its RF output is on." : "; its RF output is off.";
    if (snapshot.lockState != "Locked") {
        words += snapshot.lockState.empty() ? " Its lock state is unreadable."
                                            : " It is not locked: " + snapshot.lockState + ".";
    }
    return words;
}

}  // namespace tango
