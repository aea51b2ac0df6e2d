#include "busunitprovider.h"

#include "busunitaccess.h"

namespace app {

std::unique_ptr<tango::UnitAccess> BusUnitProvider::unitFor(
    const std::optional<std::string>& serial, std::size_t position) {
    return std::make_unique<BusUnitAccess>(m_bus, serial, position);
}

}  // namespace app
