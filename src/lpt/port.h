#pragma once

#include <cstdint>

namespace lpt {

// Byte access to I/O addresses, all the link needs of the machine: the parallel port's data
// register is written and its status register read through it.
class Port {
  public:
    virtual ~Port() = default;

    virtual std::uint8_t readByte(std::uint16_t address) = 0;
    virtual void writeByte(std::uint16_t address, std::uint8_t value) = 0;
};

}  // namespace lpt
