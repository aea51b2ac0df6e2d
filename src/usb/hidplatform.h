#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/clock.h"

namespace usb {

class WireTrace;

// Input and output report lengths in bytes, each including the report-ID byte.
struct ReportLengths {
    int input = 0;
    int output = 0;
};

struct UsbIds {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

enum class ReadStatus { Ok, Timeout, Failed };

struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    int bytes = 0;  // payload bytes stored, without a report-ID byte
};

enum class WriteStatus {
    Ok,
    Failed,
    Stuck,  // not returned within the limit: it goes on in the background (see writeWithin)
};

enum class OpenError { None, PermissionDenied, NotFound, Other };

// One enumerated interface. Some platforms know the IDs without opening the interface; that lets
// discovery tell a unit it may not open (missing access rights) from any other locked device.
struct HidInterfaceInfo {
    std::string path;
    std::optional<UsbIds> ids;
};

// One open HID interface. Closing is destruction.
class HidDevice {
  public:
    virtual ~HidDevice() = default;

    virtual std::optional<UsbIds> ids() = 0;
    // The product string as UTF-16 code units; nullopt when the interface has none or the read
    // fails.
    virtual std::optional<std::u16string> productString() = 0;
    // nullopt when the lengths cannot be read (the interface is gone).
    virtual std::optional<ReportLengths> reportLengths() = 0;
    // report[0] is the report ID. Blocks until the platform's write returns (the kernel may
    // take up to 5 s for a device that refuses the transfer); false when the write failed.
    virtual bool write(std::span<const std::uint8_t> report) = 0;
    // The same write, waiting at most limit. Stuck: the write has not returned and goes on in
    // the background; while writePending() is true the device takes no further write and every
    // read fails. Platforms whose writes cannot block keep this default.
    virtual WriteStatus writeWithin(std::span<const std::uint8_t> report,
                                    std::chrono::milliseconds limit) {
        (void)limit;
        return write(report) ? WriteStatus::Ok : WriteStatus::Failed;
    }
    virtual bool writePending() { return false; }
    // When the latest write that returned was handed to the platform's own call, on a platform
    // that writes on a thread of its own (the caller's instant is later by a thread's wake-up);
    // nullopt where the caller's instant is the call's.
    struct WriteBegan {
        std::chrono::steady_clock::time_point steady;
        std::chrono::system_clock::time_point wall;
    };
    virtual std::optional<WriteBegan> lastWriteBegan() { return std::nullopt; }
    // Reads one input report's payload (without the report-ID byte) into buffer.
    virtual ReadResult read(std::span<std::uint8_t> buffer, std::chrono::milliseconds limit) = 0;
};

// The platform's HID services: exactly what discovery and the exchange need.
class HidPlatform {
  public:
    virtual ~HidPlatform() = default;

    // Paths of every present HID interface, in the platform's order.
    virtual std::vector<std::string> enumerate() = 0;
    // The same interfaces, with the IDs where enumeration reports them.
    virtual std::vector<HidInterfaceInfo> enumerateInterfaces() {
        std::vector<HidInterfaceInfo> list;
        for (auto& path : enumerate()) list.push_back({std::move(path), std::nullopt});
        return list;
    }
    // Opens a path for reading and writing; nullptr on failure, with the reason in *error.
    virtual std::unique_ptr<HidDevice> open(const std::string& path, OpenError* error) = 0;
    // The time its devices' reads and writes wait in; the link keeps its reply deadlines in it.
    virtual core::Clock& clock() { return core::steadyClock(); }
    // The wire trace the link writes its decisions into; none unless tracing was asked for.
    virtual WireTrace* wireTrace() { return nullptr; }
};

}  // namespace usb
