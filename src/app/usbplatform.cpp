/*
 * Makes the HID platform of the target system, chosen at compile time, and hands its ownership to
 * the caller.
 */
#include "usbplatform.h"

#if defined(_WIN32)
#include "usb/win32hidplatform.h"
#else
#include "usb/hidapiplatform.h"
#endif

namespace app {

std::unique_ptr<usb::HidPlatform> makeUsbPlatform() {
#if defined(_WIN32)
    return std::make_unique<usb::Win32HidPlatform>();
#else
    return std::make_unique<usb::HidapiPlatform>();
#endif
}

}  // namespace app
