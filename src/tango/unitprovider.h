#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "tango/unitaccess.h"

namespace tango {

// Where the devices find their units: the program gives one to the device class.
class UnitProvider {
  public:
    virtual ~UnitProvider() = default;

    // The unit with that serial number, found now or later. A device without a serial number
    // (a server started without the database) takes the unit at its own position in the device
    // list, counting from 0, in the bus's discovery order.
    virtual std::unique_ptr<UnitAccess> unitFor(const std::optional<std::string>& serial,
                                                std::size_t position) = 0;
};

}  // namespace tango
