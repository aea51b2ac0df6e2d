#include "tango/unitcommand.h"

#include "tango/quorsynthesizer.h"

namespace tango {

UnitCommand::UnitCommand(Action action, const char* name, Tango::CmdArgType in,
                         Tango::CmdArgType out, const char* inDescription,
                         const char* outDescription)
    : Tango::Command(name, in, out, inDescription, outDescription), m_action(action) {}

CORBA::Any* UnitCommand::execute(Tango::DeviceImpl* device, const CORBA::Any& in) {
    auto& synthesizer = *static_cast<QuorSynthesizer*>(device);
    switch (m_action) {
        case Action::Reset:
            synthesizer.reset();
            return insert();
        case Action::SelfTest:
            return insert(synthesizer.selfTest().c_str());
        case Action::ReadMemory: {
            const Tango::DevVarLongArray* range = nullptr;
            extract(in, range);
            return insert(synthesizer.readMemory(*range));
        }
        case Action::Raw: {
            Tango::DevString command = nullptr;
            extract(in, command);
            return insert(synthesizer.raw(command).c_str());
        }
        case Action::StartLinearSweep:
        case Action::StartListSweep: {
            const Tango::DevVarDoubleArray* numbers = nullptr;
            extract(in, numbers);
            synthesizer.startSweep(m_action == Action::StartListSweep, *numbers);
            return insert();
        }
        case Action::StopSweep:
            synthesizer.stopSweep();
            return insert();
        case Action::Trigger:
            synthesizer.triggerSweep();
            return insert();
    }
    return insert();
}

}  // namespace tango
