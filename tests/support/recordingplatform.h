#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "usb/hidplatform.h"

namespace testsupport {

// Passes everything to another platform and writes down, in one list, every discovery
// ("discovery") and every command written (the report's text after the ID byte).
class RecordingPlatform : public usb::HidPlatform {
  public:
    explicit RecordingPlatform(usb::HidPlatform& inner) : m_inner(inner) {}

    std::vector<std::string> log;
    std::vector<std::vector<std::uint8_t>> reports;

    std::vector<std::string> enumerate() override {
        log.emplace_back("discovery");
        return m_inner.enumerate();
    }
    std::vector<usb::HidInterfaceInfo> enumerateInterfaces() override {
        log.emplace_back("discovery");
        return m_inner.enumerateInterfaces();
    }
    std::unique_ptr<usb::HidDevice> open(const std::string& path, usb::OpenError* error) override;
    core::Clock& clock() override { return m_inner.clock(); }

  private:
    usb::HidPlatform& m_inner;
};

}  // namespace testsupport
