#pragma once

#include <tango.h>

#include <string>
#include <vector>

#include "tango/unitprovider.h"

namespace tango {

// The device class: its attributes, commands and properties, and one QuorSynthesizer for each
// device name the server is given.
class QuorSynthesizerClass : public Tango::DeviceClass {
  public:
    static constexpr const char* kName = "QuorSynthesizer";

    // The one instance, made on the first call; the provider must outlive the server.
    static QuorSynthesizerClass* init(UnitProvider& provider);
    static QuorSynthesizerClass& instance();

    UnitProvider& units() { return m_units; }
    // Level, which a device has only once its unit shows the level control option.
    static Tango::Attr* levelAttribute();

  protected:
    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr*>& attributes) override;
    void device_factory(const Tango::DevVarStringArray* names) override;

  private:
    QuorSynthesizerClass(std::string& name, UnitProvider& provider);

    UnitProvider& m_units;
};

}  // namespace tango
