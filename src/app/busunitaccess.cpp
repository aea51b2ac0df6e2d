#include "busunitaccess.h"

#include <utility>

#include "unit/commands.h"
#include "unit/numbers.h"
#include "unit/unitreport.h"

namespace app {

BusUnitAccess::BusUnitAccess(UnitBus& bus, std::optional<std::string> serial, std::size_t position)
    : m_bus(bus), m_serial(std::move(serial)), m_position(position) {
    if (!m_serial) m_serial = m_bus.serialAt(m_position);
}

std::string BusUnitAccess::name() const {
    if (m_serial) return "unit " + *m_serial;
    return "unit " + std::to_string(m_position + 1) + " on the bus";
}

usb::Reply BusUnitAccess::CheckedExchanges::exchange(std::string_view command) {
    if (!m_unit.m_serial) throw tango::UnitFailure(m_unit.name() + " is not there", true);
    usb::Reply reply = m_unit.m_bus.exchange(*m_unit.m_serial, command);
    switch (reply.result) {
        case usb::ExchangeResult::Performed:
            return reply;
        case usb::ExchangeResult::NoAnswer:
            throw tango::UnitFailure(
                m_unit.name() + " did not answer \"" + std::string(command) + "\"", false);
        case usb::ExchangeResult::Failed:
        case usb::ExchangeResult::Skipped:
            break;
    }
    throw tango::UnitFailure(m_unit.name() + " is gone: check its USB cable", true);
}

void BusUnitAccess::failReading(const std::string& what) const {
    throw tango::UnitFailure(name() + " gave no " + what + " reading", false);
}

bool BusUnitAccess::present() {
    if (!m_serial) m_serial = m_bus.serialAt(m_position);
    return m_serial && m_bus.present(*m_serial);
}

tango::UnitIdentity BusUnitAccess::identity() {
    const unit::Identity read = m_synthesizer.identity();
    return {unit::trimmedReply(read.model), unit::trimmedReply(read.serial),
            unit::trimmedReply(read.firmware)};
}

instrument::UnitFacts BusUnitAccess::facts() {
    instrument::UnitFacts facts;
    if (const auto range = m_synthesizer.frequencyRange()) {
        facts.fminMhz = range->fmin;
        facts.fmaxMhz = range->fmax;
    }
    facts.levelOption = m_synthesizer.hasLevelOption();
    if (facts.levelOption) {
        const unit::LevelRange levels = m_synthesizer.levelRange();
        facts.lminDb = levels.lmin;
        facts.lmaxDb = levels.lmax;
    }
    return facts;
}

double BusUnitAccess::frequencyMhz() {
    const auto mhz = m_synthesizer.frequency();
    if (!mhz) failReading("frequency");
    return *mhz;
}

void BusUnitAccess::setFrequencyMhz(double mhz) {
    if (!m_synthesizer.setFrequency(mhz)) {
        throw tango::UnitFailure("the frequency does not fit a unit command", false);
    }
    changed(tango::UnitChange::Frequency);
}

std::optional<double> BusUnitAccess::levelDbm() {
    return m_synthesizer.level();
}

void BusUnitAccess::setLevelDbm(double dbm) {
    if (!m_synthesizer.setLevel(dbm)) {
        throw tango::UnitFailure("the level does not fit a unit command", false);
    }
    changed(tango::UnitChange::Level);
}

bool BusUnitAccess::outputOn() {
    const auto on = m_synthesizer.outputOn();
    if (!on) failReading("RF output");
    return *on;
}

void BusUnitAccess::setOutput(bool on) {
    m_synthesizer.setOutput(on);
    changed(tango::UnitChange::Output);
}

std::string BusUnitAccess::lockState() {
    const auto status = m_synthesizer.status();
    if (!status) failReading("status");
    const std::string bits =
        std::string(status->yigLocked ? "1" : "0") + (status->pll100Locked ? "1" : "0");
    return unit::lockStateText(bits);
}

std::string BusUnitAccess::reference() {
    switch (m_synthesizer.reference()) {
        case unit::ReferenceMode::Internal:
            return "Internal";
        case unit::ReferenceMode::External:
            return "External";
        case unit::ReferenceMode::ExtXtal:
            return "ExtXtal";
        case unit::ReferenceMode::Unknown:
            break;
    }
    failReading("reference mode");
}

std::optional<double> BusUnitAccess::temperatureC() {
    return unit::strictNumber(m_synthesizer.temperatureText());
}

std::string BusUnitAccess::selfTest() {
    return m_synthesizer.selfTest();
}

std::string BusUnitAccess::readLocation(int location) {
    return m_synthesizer.readNumbered(location);
}

std::string BusUnitAccess::raw(std::string_view command) {
    std::string reply = m_synthesizer.send(command).text;
    // A raw command may have set anything: the device looks again.
    changed(tango::UnitChange::Frequency);
    return reply;
}

void BusUnitAccess::sweepCommand(std::string_view command) {
    m_synthesizer.send(command);
}

void BusUnitAccess::onChange(std::function<void(tango::UnitChange)> callback) {
    std::lock_guard lock(m_callbackMutex);
    m_callback = std::move(callback);
}

void BusUnitAccess::changed(tango::UnitChange change) {
    std::lock_guard lock(m_callbackMutex);
    if (m_callback) m_callback(change);
}

}  // namespace app
