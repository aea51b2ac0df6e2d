#pragma once

#include <cstdint>
#include <vector>

#include "lpt/port.h"

namespace lpt {

// Direct port access on x86 Linux: the kernel grants the process each address with ioperm, then
// inb/outb reach the hardware without a system call per byte. Granting needs root or the
// CAP_SYS_RAWIO capability.
class LinuxPort : public Port {
  public:
    // Same shape as ioperm(2); tests pass their own to reach the refusal paths.
    using PermissionFunction = int (*)(unsigned long from, unsigned long count, int turnOn);

    // Asks for every address up front so that a refusal shows before the first transfer.
    // Throws PortAccessError naming the addresses and what is needed.
    explicit LinuxPort(std::vector<std::uint16_t> addresses,
                       PermissionFunction permission = defaultPermission());
    ~LinuxPort() override;

    LinuxPort(const LinuxPort&) = delete;
    LinuxPort& operator=(const LinuxPort&) = delete;

    std::uint8_t readByte(std::uint16_t address) override;
    void writeByte(std::uint16_t address, std::uint8_t value) override;

    static PermissionFunction defaultPermission();

  private:
    void releaseAll();

    PermissionFunction m_permission;
    std::vector<std::uint16_t> m_granted;
};

}  // namespace lpt
