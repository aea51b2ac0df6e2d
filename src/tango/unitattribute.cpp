#include "tango/unitattribute.h"

#include "tango/quorsynthesizer.h"

namespace tango {

UnitAttribute::UnitAttribute(Reading reading, const char* name, long type,
                             Tango::AttrWriteType access, const char* unit, const char* description)
    : Tango::Attr(name, type, access), m_reading(reading) {
    Tango::UserDefaultAttrProp properties;
    if (*unit) properties.set_unit(unit);
    properties.set_description(description);
    set_default_properties(properties);
}

void UnitAttribute::read(Tango::DeviceImpl* device, Tango::Attribute& attribute) {
    static_cast<QuorSynthesizer*>(device)->readAttribute(m_reading, attribute);
}

void UnitAttribute::write(Tango::DeviceImpl* device, Tango::WAttribute& attribute) {
    static_cast<QuorSynthesizer*>(device)->writeAttribute(m_reading, attribute);
}

}  // namespace tango
