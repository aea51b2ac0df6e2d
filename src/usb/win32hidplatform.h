#pragma once

#include <memory>
#include <string>
#include <vector>

#include "usb/hidplatform.h"

namespace usb {

// The HID platform of Windows. SetupAPI lists the HID interfaces, hid.dll reads IDs, product
// string and report lengths, and reports move through overlapped I/O, so that neither a read nor
// a write waits longer than its limit. Paths are the interfaces' device paths in UTF-8.
class Win32HidPlatform : public HidPlatform {
  public:
    std::vector<std::string> enumerate() override;
    std::unique_ptr<HidDevice> open(const std::string& path, OpenError* error) override;
};

}  // namespace usb
