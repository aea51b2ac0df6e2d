#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sim {

// One HID device that the kernel's uhid driver creates on behalf of this process: to every
// program on the machine it looks like a USB HID device, reached through /dev/hidrawN. Linux only.
class VirtualUnit {
  public:
    static constexpr int kPayloadBytes = 64;  // each input and output report, without an ID byte

    struct Identity {
        std::string name;    // becomes the product string
        std::string serial;  // becomes the serial number ("uniq")
        std::uint16_t vendorId = 0x04D8;
        std::uint16_t productId = 0x003F;
    };

    // What reading one event from the device gave.
    struct Event {
        enum class Kind { None, Started, Stopped, Output, BadOutput, Failed } kind = Kind::None;
        std::string command;  // Output: the command text; BadOutput: what was wrong
    };

    explicit VirtualUnit(Identity identity);
    ~VirtualUnit();
    VirtualUnit(const VirtualUnit&) = delete;
    VirtualUnit& operator=(const VirtualUnit&) = delete;

    // Opens /dev/uhid and asks for the device. The kernel creates it asynchronously: it is usable
    // once Event::Kind::Started has been read. False with a message for the operator in *error.
    bool create(std::string* error);
    // Removes the device from the system (as unplugging it would).
    void destroy();
    bool present() const { return m_fd >= 0; }
    bool started() const { return m_started; }
    // The descriptor to poll for readability while present; -1 otherwise.
    int fd() const { return m_fd; }
    const Identity& identity() const { return m_identity; }

    // Reads the one event that is pending (call when fd() is readable).
    Event readEvent();
    // Sends one input report carrying the reply text (cut to 64 bytes, zero padded).
    bool sendReply(std::string_view reply);

  private:
    Identity m_identity;
    int m_fd = -1;
    bool m_started = false;
};

// The report descriptor every virtual unit declares: a vendor-defined collection with one
// 64-byte input report and one 64-byte output report, no report IDs.
std::span<const std::uint8_t> virtualUnitDescriptor();

// The command text in an output report as uhid hands it over: the report-ID byte 0, then 64 bytes
// whose text ends at the first NUL. nullopt when the report has another length or ID byte.
std::optional<std::string> commandFromOutputReport(std::span<const std::uint8_t> report);

// The 64-byte input report payload carrying a reply: its bytes, then zeros.
std::array<std::uint8_t, VirtualUnit::kPayloadBytes> replyReport(std::string_view reply);

}  // namespace sim
