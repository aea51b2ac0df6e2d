#include "lpt/linuxport.h"

#include <sys/io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lpt/portaccesserror.h"

namespace lpt {

namespace {

int systemIoperm(unsigned long from, unsigned long count, int turnOn) {
    return ::ioperm(from, count, turnOn);
}

std::string hexAddress(std::uint16_t address) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(address));
    return text;
}

std::string refusal(std::uint16_t address, int error) {
    std::string text = "cannot access I/O port " + hexAddress(address) + " (" +
                       std::strerror(error) +
                       "): direct port access needs root or the "
                       "CAP_SYS_RAWIO capability";
    if (error == ENOSYS) {
        // Containers and some virtual machines filter the call out even for root.
        text += ", and a kernel that allows ioperm (this one does not)";
    } else if (error == EINVAL) {
        text += ", and an address the kernel lets ioperm grant";
    }
    return text;
}

}  // namespace

LinuxPort::PermissionFunction LinuxPort::defaultPermission() {
    return &systemIoperm;
}

LinuxPort::LinuxPort(std::vector<std::uint16_t> addresses, PermissionFunction permission)
    : m_permission(permission) {
    for (const std::uint16_t address : addresses) {
        if (m_permission(address, 1, 1) != 0) {
            const int error = errno;
            releaseAll();
            throw PortAccessError(refusal(address, error));
        }
        m_granted.push_back(address);
    }
}

LinuxPort::~LinuxPort() {
    releaseAll();
}

void LinuxPort::releaseAll() {
    for (const std::uint16_t address : m_granted) {
        m_permission(address, 1, 0);
    }
    m_granted.clear();
}

std::uint8_t LinuxPort::readByte(std::uint16_t address) {
    return ::inb(address);
}

void LinuxPort::writeByte(std::uint16_t address, std::uint8_t value) {
    ::outb(value, address);
}

}  // namespace lpt
