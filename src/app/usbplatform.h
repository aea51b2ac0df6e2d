#pragma once

#include <memory>

#include "usb/hidplatform.h"

namespace app {

// The HID platform that reaches the units on the USB bus: hidapi, or on Windows the Win32 HID
// platform (SetupAPI and hid.dll), which needs no library beside the program.
std::unique_ptr<usb::HidPlatform> makeUsbPlatform();

}  // namespace app
