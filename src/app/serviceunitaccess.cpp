#include "serviceunitaccess.h"

#include <utility>

#include "serviceunits.h"
#include "unit/commands.h"
#include "unit/numbers.h"
#include "unit/unitreport.h"

namespace app {

namespace {

std::optional<tango::UnitChange> deviceChange(instrument::Change change) {
    using instrument::Change;
    switch (change) {
        case Change::Frequency:
            return tango::UnitChange::Frequency;
        case Change::Level:
            return tango::UnitChange::Level;
        case Change::Output:
            return tango::UnitChange::Output;
        case Change::Lock:
            return tango::UnitChange::Lock;
        case Change::Temperature:
            return tango::UnitChange::Temperature;
        case Change::Presence:
            return tango::UnitChange::Presence;
        case Change::SweepStep:
            return tango::UnitChange::SweepStep;
        case Change::SweepState:
            return tango::UnitChange::SweepState;
    }
    return std::nullopt;
}

}  // namespace

ServiceUnitAccess::ServiceUnitAccess(ServiceUnits& units, std::optional<std::string> serial,
                                     std::size_t position)
    : m_units(units), m_serial(std::move(serial)), m_position(position) {
    bindSerial();
}

ServiceUnitAccess::~ServiceUnitAccess() {
    if (m_listening != 0) m_units.unlisten(m_listening);
}

void ServiceUnitAccess::bindSerial() {
    if (!m_serial) m_serial = m_units.serialAt(m_position);
    if (!m_serial || m_listening != 0) return;
    m_listening =
        m_units.listen(*m_serial, [this](const instrument::ChangeEvent& event) { heard(event); });
}

std::string ServiceUnitAccess::name() const {
    if (m_serial) return "unit " + *m_serial;
    return "unit " + std::to_string(m_position + 1) + " on the bus";
}

instrument::UnitReply ServiceUnitAccess::checked(std::string_view command, bool urgent) {
    if (!m_serial) throw tango::UnitFailure(name() + " is not there", true);
    const auto unit = m_units.unitWithSerial(*m_serial);
    if (!unit) throw tango::UnitFailure(name() + " is gone: check its USB cable", true);
    m_number = unit->number;
    instrument::UnitReply reply = m_units.exchange(m_number, std::string(command), urgent);
    switch (reply.result) {
        case usb::ExchangeResult::Performed:
            return reply;
        case usb::ExchangeResult::NoAnswer:
            throw tango::UnitFailure(name() + " did not answer \"" + std::string(command) + "\"",
                                     false);
        case usb::ExchangeResult::Failed:
        case usb::ExchangeResult::Skipped:
            break;
    }
    throw tango::UnitFailure(name() + " is gone: check its USB cable", true);
}

usb::Reply ServiceUnitAccess::CheckedExchanges::exchange(std::string_view command) {
    instrument::UnitReply answer = m_unit.checked(command, false);
    usb::Reply reply;
    reply.result = answer.result;
    reply.text = std::move(answer.text);
    reply.bytes.assign(reply.text.begin(), reply.text.end());
    return reply;
}

void ServiceUnitAccess::failReading(const std::string& what) const {
    throw tango::UnitFailure(name() + " gave no " + what + " reading", false);
}

bool ServiceUnitAccess::present() {
    bindSerial();
    const bool here = m_serial && m_units.present(*m_serial);
    if (here && m_number == 0) {
        if (const auto unit = m_units.unitWithSerial(*m_serial)) m_number = unit->number;
    }
    noted(instrument::Change::Presence, m_knownPresence, here ? 1.0 : 0.0);
    return here;
}

tango::UnitIdentity ServiceUnitAccess::identity() {
    const unit::Identity read = m_synthesizer.identity();
    return {unit::trimmedReply(read.model), unit::trimmedReply(read.serial),
            unit::trimmedReply(read.firmware)};
}

instrument::UnitFacts ServiceUnitAccess::facts() {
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

double ServiceUnitAccess::frequencyMhz() {
    const auto mhz = m_synthesizer.frequency();
    if (!mhz) failReading("frequency");
    return *mhz;
}

void ServiceUnitAccess::setFrequencyMhz(double mhz) {
    if (!m_synthesizer.setFrequency(mhz)) {
        throw tango::UnitFailure("the frequency does not fit a unit command", false);
    }
    changed(instrument::Change::Frequency, mhz);
}

std::optional<double> ServiceUnitAccess::levelDbm() {
    return m_synthesizer.level();
}

void ServiceUnitAccess::setLevelDbm(double dbm) {
    if (!m_synthesizer.setLevel(dbm)) {
        throw tango::UnitFailure("the level does not fit a unit command", false);
    }
    changed(instrument::Change::Level, dbm);
}

bool ServiceUnitAccess::outputOn() {
    const auto on = m_synthesizer.outputOn();
    if (!on) failReading("RF output");
    return *on;
}

void ServiceUnitAccess::setOutput(bool on) {
    m_synthesizer.setOutput(on);
    changed(instrument::Change::Output, on ? 1.0 : 0.0);
}

std::string ServiceUnitAccess::lockState() {
    const auto status = m_synthesizer.status();
    if (!status) failReading("status");
    const std::string bits =
        std::string(status->yigLocked ? "1" : "0") + (status->pll100Locked ? "1" : "0");
    noted(instrument::Change::Lock, m_knownLock,
          status->yigLocked && status->pll100Locked ? 1.0 : 0.0);
    return unit::lockStateText(bits);
}

std::string ServiceUnitAccess::reference() {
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

std::optional<double> ServiceUnitAccess::temperatureC() {
    const auto celsius = unit::strictNumber(m_synthesizer.temperatureText());
    if (celsius) noted(instrument::Change::Temperature, m_knownTemperature, *celsius);
    return celsius;
}

std::string ServiceUnitAccess::selfTest() {
    return m_synthesizer.selfTest();
}

std::string ServiceUnitAccess::readLocation(int location) {
    return m_synthesizer.readNumbered(location);
}

std::string ServiceUnitAccess::raw(std::string_view command) {
    std::string reply = m_synthesizer.send(command).text;
    // A raw command may have set anything: the device looks again.
    changed(instrument::Change::Frequency, 0.0);
    return reply;
}

void ServiceUnitAccess::sweepCommand(std::string_view command,
                                     const std::optional<tango::SweepStepSent>& step) {
    const instrument::UnitReply reply = checked(command, true);
    if (!step) return;
    instrument::ChangeEvent event;
    event.unit = m_number;
    event.what = instrument::Change::SweepStep;
    event.value = step->mhz;
    event.step = instrument::StepTimes{.index = step->step - 1,
                                       .pass = static_cast<std::uint64_t>(step->pass - 1),
                                       .sent = reply.sent,
                                       .replied = reply.received,
                                       .sentWall = reply.sentWall};
    m_units.publish(std::move(event));
}

void ServiceUnitAccess::onChange(std::function<void(const tango::UnitEvent&)> callback) {
    std::lock_guard lock(m_callbackMutex);
    m_callback = std::move(callback);
}

void ServiceUnitAccess::changed(instrument::Change change, double value) {
    if (m_number == 0) return;
    instrument::ChangeEvent event;
    event.unit = m_number;
    event.what = change;
    event.value = value;
    m_units.publish(std::move(event));
}

void ServiceUnitAccess::noted(instrument::Change change, std::optional<double>& known,
                              double value) {
    {
        std::lock_guard lock(m_knownMutex);
        if (known == value) return;
        known = value;
    }
    changed(change, value);
}

// On the service's thread: the device's callback only takes note.
void ServiceUnitAccess::heard(const instrument::ChangeEvent& event) {
    const auto change = deviceChange(event.what);
    if (!change) return;
    tango::UnitEvent told{*change, event.value, std::nullopt};
    if (event.step) {
        told.step = tango::SweepStepSent{event.value, event.step->index + 1,
                                         static_cast<int>(event.step->pass + 1)};
    }
    std::lock_guard lock(m_callbackMutex);
    if (m_callback) m_callback(told);
}

}  // namespace app
