#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "usb/hidplatform.h"

namespace usb {

// The input and output report lengths that a HID report descriptor declares, as a capability
// record gives them: the longest report of each kind in bytes, plus one byte for the report ID
// (present in the record whether or not the device numbers its reports); 0 for a kind with no
// report. nullopt when the descriptor is malformed or cut short.
std::optional<ReportLengths> parseReportDescriptor(std::span<const std::uint8_t> descriptor);

}  // namespace usb
