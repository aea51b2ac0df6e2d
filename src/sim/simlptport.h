#pragma once

#include <cstdint>

#include "lpt/port.h"
#include "sim/simlptunit.h"

namespace sim {

// A parallel port with a simulated unit on its cable: the data register drives the unit's lines,
// the status register shows the unit's. Other addresses read 0xFF, as an empty bus does.
class SimLptPort : public lpt::Port {
  public:
    SimLptPort(SimLptUnit& unit, std::uint16_t dataAddress, std::uint16_t statusAddress);

    std::uint8_t readByte(std::uint16_t address) override;
    void writeByte(std::uint16_t address, std::uint8_t value) override;

    std::uint64_t reads() const { return m_reads; }
    std::uint64_t writes() const { return m_writes; }

  private:
    SimLptUnit& m_unit;
    std::uint16_t m_dataAddress;
    std::uint16_t m_statusAddress;
    std::uint64_t m_reads = 0;
    std::uint64_t m_writes = 0;
};

}  // namespace sim
