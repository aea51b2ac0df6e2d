#include "tango/quorsynthesizerclass.h"

#include "tango/quorsynthesizer.h"
#include "tango/unitattribute.h"
#include "tango/unitcommand.h"

namespace tango {

namespace {

QuorSynthesizerClass* theClass = nullptr;

}  // namespace

QuorSynthesizerClass::QuorSynthesizerClass(std::string& name, UnitProvider& provider)
    : Tango::DeviceClass(name), m_units(provider) {}

QuorSynthesizerClass* QuorSynthesizerClass::init(UnitProvider& provider) {
    if (!theClass) {
        std::string name = kName;
        theClass = new QuorSynthesizerClass(name, provider);
    }
    return theClass;
}

QuorSynthesizerClass& QuorSynthesizerClass::instance() {
    return *theClass;
}

void QuorSynthesizerClass::command_factory() {
    command_list.push_back(new UnitCommand(Action::Reset, "Reset", Tango::DEV_VOID, Tango::DEV_VOID,
                                           "",
                                           "RF output off, frequency and level at their defaults"));
    command_list.push_back(new UnitCommand(Action::SelfTest, "SelfTest", Tango::DEV_VOID,
                                           Tango::DEV_STRING, "", "the unit's self test answer"));
    command_list.push_back(new UnitCommand(
        Action::ReadMemory, "ReadMemory", Tango::DEVVAR_LONGARRAY, Tango::DEVVAR_STRINGARRAY,
        "first and last memory location", "each location's text"));
    command_list.push_back(new UnitCommand(Action::Raw, "Raw", Tango::DEV_STRING, Tango::DEV_STRING,
                                           "one unit command, at most 16 printable characters",
                                           "the unit's reply"));
    command_list.push_back(new UnitCommand(
        Action::StartLinearSweep, "StartLinearSweep", Tango::DEVVAR_DOUBLEARRAY, Tango::DEV_VOID,
        "start Hz, stop Hz, step Hz, dwell s (0: each point on Trigger); until StopSweep", ""));
    command_list.push_back(new UnitCommand(
        Action::StartListSweep, "StartListSweep", Tango::DEVVAR_DOUBLEARRAY, Tango::DEV_VOID,
        "dwell s (0: each point on Trigger), then the frequencies in Hz; until StopSweep", ""));
    command_list.push_back(new UnitCommand(Action::StopSweep, "StopSweep", Tango::DEV_VOID,
                                           Tango::DEV_VOID, "",
                                           "the unit stays on the step it was on"));
    command_list.push_back(new UnitCommand(Action::Trigger, "Trigger", Tango::DEV_VOID,
                                           Tango::DEV_VOID, "",
                                           "a triggered sweep's next point sent"));
}

void QuorSynthesizerClass::attribute_factory(std::vector<Tango::Attr*>& attributes) {
    using Tango::READ;
    using Tango::READ_WRITE;
    attributes.push_back(new UnitAttribute(Reading::Frequency, "Frequency", Tango::DEV_DOUBLE,
                                           READ_WRITE, "Hz", "the output frequency"));
    attributes.push_back(new UnitAttribute(Reading::RfOutput, "RfOutput", Tango::DEV_BOOLEAN,
                                           READ_WRITE, "", "whether the RF output is on"));
    attributes.push_back(new UnitAttribute(Reading::LockState, "LockState", Tango::DEV_STRING, READ,
                                           "", "Locked, 100MHz Unlocked or YIG Unlocked"));
    attributes.push_back(new UnitAttribute(Reading::Temperature, "Temperature", Tango::DEV_DOUBLE,
                                           READ, "degC", "the unit's temperature"));
    attributes.push_back(new UnitAttribute(Reading::Model, "Model", Tango::DEV_STRING, READ, "",
                                           "the unit's model"));
    attributes.push_back(new UnitAttribute(Reading::Serial, "Serial", Tango::DEV_STRING, READ, "",
                                           "the unit's serial number"));
    attributes.push_back(new UnitAttribute(Reading::Firmware, "Firmware", Tango::DEV_STRING, READ,
                                           "", "the unit's firmware version and date"));
    attributes.push_back(new UnitAttribute(Reading::LastError, "LastError", Tango::DEV_STRING, READ,
                                           "", "the last refusal or failure, in words"));
    attributes.push_back(new UnitAttribute(Reading::Reference, "Reference", Tango::DEV_STRING, READ,
                                           "", "Internal, External or ExtXtal"));
    attributes.push_back(new UnitAttribute(Reading::SweepRunning, "SweepRunning",
                                           Tango::DEV_BOOLEAN, READ, "",
                                           "whether a sweep is running"));
    attributes.push_back(new UnitAttribute(Reading::SweepStep, "SweepStep", Tango::DEV_LONG64, READ,
                                           "", "steps sent since the last sweep started"));
    attributes.push_back(new UnitAttribute(Reading::SweepPass, "SweepPass", Tango::DEV_LONG, READ,
                                           "", "the last sweep's pass, from 1"));
}

void QuorSynthesizerClass::device_factory(const Tango::DevVarStringArray* names) {
    for (CORBA::ULong k = 0; k < names->length(); ++k) {
        auto* device = new QuorSynthesizer(this, std::string((*names)[k].in()), k);
        device_list.push_back(device);
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb) {
            export_device(device);
        } else {
            export_device(device, device->get_name().c_str());
        }
    }
}

Tango::Attr* QuorSynthesizerClass::levelAttribute() {
    return new UnitAttribute(Reading::Level, "Level", Tango::DEV_DOUBLE, Tango::READ_WRITE, "dBm",
                             "the RF level, bounded by the level control's limits");
}

}  // namespace tango
