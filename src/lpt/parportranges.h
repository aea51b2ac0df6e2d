#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lpt {

// A block of I/O addresses, both ends included.
struct PortRange {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    bool operator==(const PortRange&) const = default;
};

// The registers of the three standard parallel ports (data, status and control at 0x378, 0x278
// and 0x3BC onwards).
extern const std::vector<PortRange> kStandardParallelPorts;

// The ranges that a text in the form of /proc/ioports gives to a "parport" device ("  0378-037a :
// parport0"). Lines of other devices, ranges shown as zeros (to a reader without root) and lines
// not in that form are passed over.
std::vector<PortRange> parportRanges(std::string_view ioports);

// True when the address lies in a standard parallel port's registers or in one of ranges.
bool isParallelPortAddress(std::uint16_t address, std::span<const PortRange> ranges);

}  // namespace lpt
