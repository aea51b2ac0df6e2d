#pragma once

#include <tango.h>

namespace tango {

// The device's attributes, each a reading of the unit or a setting.
enum class Reading {
    Frequency,
    Level,
    RfOutput,
    LockState,
    Temperature,
    Model,
    Serial,
    Firmware,
    LastError,
    Reference,
    SweepRunning,
    SweepStep,
    SweepPass
};

// One attribute of QuorSynthesizer, handed to the device to read and write.
class UnitAttribute : public Tango::Attr {
  public:
    UnitAttribute(Reading reading, const char* name, long type, Tango::AttrWriteType access,
                  const char* unit, const char* description);

    void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override;
    void write(Tango::DeviceImpl* device, Tango::WAttribute& attribute) override;

  private:
    Reading m_reading;
};

}  // namespace tango
