#pragma once

#include <tango.h>

namespace tango {

enum class Action {
    Reset,
    SelfTest,
    ReadMemory,
    Raw,
    StartLinearSweep,
    StartListSweep,
    StopSweep,
    Trigger
};

// One command of QuorSynthesizer: its argument taken from CORBA, the device's answer put back.
class UnitCommand : public Tango::Command {
  public:
    UnitCommand(Action action, const char* name, Tango::CmdArgType in, Tango::CmdArgType out,
                const char* inDescription, const char* outDescription);

    CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any& in) override;

  private:
    Action m_action;
};

}  // namespace tango
