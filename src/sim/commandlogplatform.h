#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "usb/hidplatform.h"

namespace sim {

// A HID platform that passes everything to another one and writes each command a unit is sent
// to a file, one line each: seconds since the log began (microsecond resolution), the device
// path and the command, separated by tabs. Tests time a server's sweeps from it. The file is
// bounded: after kMaxLines commands one last line says so and nothing more is written. The file
// is opened as a wire trace is (usb::TraceFile): private, and never through a link.
class CommandLogPlatform : public usb::HidPlatform {
  public:
    static constexpr std::uint64_t kMaxLines = 200'000;

    // Throws std::runtime_error when the file cannot be created.
    CommandLogPlatform(usb::HidPlatform& inner, const std::string& fileName);
    ~CommandLogPlatform() override;

    std::vector<std::string> enumerate() override { return m_inner.enumerate(); }
    std::vector<usb::HidInterfaceInfo> enumerateInterfaces() override {
        return m_inner.enumerateInterfaces();
    }
    std::unique_ptr<usb::HidDevice> open(const std::string& path, usb::OpenError* error) override;

    struct Log;  // shared with the open devices, which may outlive the platform

  private:
    usb::HidPlatform& m_inner;
    std::shared_ptr<Log> m_log;
};

}  // namespace sim
