#pragma once

#include <string>

#include "sim/simhidplatform.h"
#include "unit/windowexchange.h"
#include "usb/usblink.h"

namespace unit {

// Leaves the window's exchange holding `text` with no unit found: a unit answers "R0000" with it
// once and is then gone. The command log is cleared afterwards.
inline void holdReplyWithoutUnit(sim::SimHidPlatform& platform, usb::UsbLink& link,
                                 WindowExchange& exchange, const std::string& text) {
    sim::UnitConfig config;
    config.locations = {{0, text}};
    const int k = platform.addUnit(config);
    link.findUnits();
    exchange.setUsbChosen(true);
    exchange.exchange("R0000");
    platform.unplug(k);
    link.findUnits();
    platform.clearCommandLog();
}

}  // namespace unit
