/*
 * Routes port accesses by address: status reads sample the unit, data writes drive its lines, and
 * all other accesses are counted here but never reach the unit.
 */
#include "sim/simlptport.h"

namespace sim {

SimLptPort::SimLptPort(SimLptUnit& unit, std::uint16_t dataAddress, std::uint16_t statusAddress)
    : m_unit(unit), m_dataAddress(dataAddress), m_statusAddress(statusAddress) {}

std::uint8_t SimLptPort::readByte(std::uint16_t address) {
    ++m_reads;
    return address == m_statusAddress ? m_unit.readStatus() : 0xFF;
}

void SimLptPort::writeByte(std::uint16_t address, std::uint8_t value) {
    ++m_writes;
    if (address == m_dataAddress) {
        m_unit.writeLines(value);
    }
}

}  // namespace sim
