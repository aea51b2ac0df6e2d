#pragma once

#include <memory>
#include <string>
#include <vector>

#include "usb/hidplatform.h"

namespace usb {

// The HID platform on top of hidapi. Report lengths come from the report descriptor that Linux
// publishes for each hidraw node; other paths get the units' 64-byte reports plus the ID byte.
class HidapiPlatform : public HidPlatform {
  public:
    static constexpr const char* kDefaultSysfsRoot = "/sys/class/hidraw";

    // sysfsRoot: where "<node>/device/report_descriptor" is looked up for "/dev/<node>" paths.
    explicit HidapiPlatform(std::string sysfsRoot = kDefaultSysfsRoot);
    ~HidapiPlatform() override;
    HidapiPlatform(const HidapiPlatform&) = delete;
    HidapiPlatform& operator=(const HidapiPlatform&) = delete;

    std::vector<std::string> enumerate() override;
    std::vector<HidInterfaceInfo> enumerateInterfaces() override;
    std::unique_ptr<HidDevice> open(const std::string& path, OpenError* error) override;

  private:
    std::string m_sysfsRoot;
};

}  // namespace usb
