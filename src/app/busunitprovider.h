#pragma once

#include "tango/unitprovider.h"
#include "unitbus.h"

namespace app {

// The Tango devices' units, all on one bus.
class BusUnitProvider : public tango::UnitProvider {
  public:
    explicit BusUnitProvider(UnitBus& bus) : m_bus(bus) {}

    std::unique_ptr<tango::UnitAccess> unitFor(const std::optional<std::string>& serial,
                                               std::size_t position) override;

  private:
    UnitBus& m_bus;
};

}  // namespace app
