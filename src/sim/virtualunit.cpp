#include "sim/virtualunit.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

constexpr std::uint8_t kDescriptor[] = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor defined 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8 bits)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};

void copyText(std::uint8_t* dest, std::size_t size, const std::string& text) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(dest, text.data(), n);
    dest[n] = 0;
}

bool writeEvent(int fd, const uhid_event& ev) {
    const ssize_t n = ::write(fd, &ev, sizeof ev);
    return n == static_cast<ssize_t>(sizeof ev);
}

}  // namespace

std::span<const std::uint8_t> virtualUnitDescriptor() {
    return kDescriptor;
}

std::optional<std::string> commandFromOutputReport(std::span<const std::uint8_t> report) {
    // The kernel hands on what the writer passed to hidraw, ID byte included, even for a device
    // without numbered reports.
    if (report.size() != VirtualUnit::kPayloadBytes + 1 || report[0] != 0) return std::nullopt;
    const auto payload = report.subspan(1);
    const auto end = std::find(payload.begin(), payload.end(), std::uint8_t{0});
    return std::string(payload.begin(), end);
}

std::array<std::uint8_t, VirtualUnit::kPayloadBytes> replyReport(std::string_view reply) {
    std::array<std::uint8_t, VirtualUnit::kPayloadBytes> report{};
    const std::size_t n = std::min(reply.size(), report.size());
    std::memcpy(report.data(), reply.data(), n);
    return report;
}

VirtualUnit::VirtualUnit(Identity identity) : m_identity(std::move(identity)) {}

VirtualUnit::~VirtualUnit() {
    destroy();
}

bool VirtualUnit::create(std::string* error) {
    if (m_fd >= 0) return true;
    const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        if (error == nullptr) return false;
        if (err == EACCES || err == EPERM) {
            *error =
                "needs write access to /dev/uhid: run as root or with sudo, or give your user "
                "read and write access to /dev/uhid";
        } else if (err == ENOENT || err == ENODEV) {
            *error = "/dev/uhid is missing: load the uhid module first (sudo modprobe uhid)";
        } else {
            *error = std::string("cannot open /dev/uhid: ") + std::strerror(err);
        }
        return false;
    }

    uhid_event ev{};
    ev.type = UHID_CREATE2;
    auto& req = ev.u.create2;
    copyText(req.name, sizeof req.name, m_identity.name);
    copyText(req.phys, sizeof req.phys, "quor-virtual-unit");
    copyText(req.uniq, sizeof req.uniq, m_identity.serial);
    const auto descriptor = virtualUnitDescriptor();
    req.rd_size = static_cast<std::uint16_t>(descriptor.size());
    std::memcpy(req.rd_data, descriptor.data(), descriptor.size());
    req.bus = BUS_USB;
    req.vendor = m_identity.vendorId;
    req.product = m_identity.productId;
    req.version = 0;
    req.country = 0;
    if (!writeEvent(fd, ev)) {
        if (error != nullptr) {
            *error = std::string("the kernel refused the virtual device: ") + std::strerror(errno);
        }
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_started = false;
    return true;
}

void VirtualUnit::destroy() {
    if (m_fd < 0) return;
    uhid_event ev{};
    ev.type = UHID_DESTROY;
    writeEvent(m_fd, ev);  // closing removes the device as well; destroying first is explicit
    ::close(m_fd);
    m_fd = -1;
    m_started = false;
}

VirtualUnit::Event VirtualUnit::readEvent() {
    Event result;
    if (m_fd < 0) return result;
    uhid_event ev{};
    const ssize_t n = ::read(m_fd, &ev, sizeof ev);
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) result.kind = Event::Kind::Failed;
        return result;
    }
    if (n < static_cast<ssize_t>(sizeof ev.type)) return result;

    switch (ev.type) {
        case UHID_START:
            m_started = true;
            result.kind = Event::Kind::Started;
            break;
        case UHID_STOP:
            m_started = false;
            result.kind = Event::Kind::Stopped;
            break;
        case UHID_OUTPUT: {
            const auto& out = ev.u.output;
            const std::size_t size = std::min<std::size_t>(out.size, sizeof out.data);
            auto command = commandFromOutputReport({out.data, size});
            if (out.rtype == UHID_OUTPUT_REPORT && command) {
                result.kind = Event::Kind::Output;
                result.command = std::move(*command);
            } else {
                result.kind = Event::Kind::BadOutput;
                result.command = "bad report: " + std::to_string(size) + " bytes, first byte " +
                                 std::to_string(size > 0 ? out.data[0] : 0);
            }
            break;
        }
        case UHID_GET_REPORT: {
            // The units have no feature reports; answer at once so the asking program does not
            // wait for the kernel's own time limit.
            uhid_event reply{};
            reply.type = UHID_GET_REPORT_REPLY;
            reply.u.get_report_reply.id = ev.u.get_report.id;
            reply.u.get_report_reply.err = EIO;
            writeEvent(m_fd, reply);
            break;
        }
        case UHID_SET_REPORT: {
            uhid_event reply{};
            reply.type = UHID_SET_REPORT_REPLY;
            reply.u.set_report_reply.id = ev.u.set_report.id;
            reply.u.set_report_reply.err = EIO;
            writeEvent(m_fd, reply);
            break;
        }
        default:  // UHID_OPEN, UHID_CLOSE: hidraw users come and go
            break;
    }
    return result;
}

bool VirtualUnit::sendReply(std::string_view reply) {
    if (m_fd < 0) return false;
    uhid_event ev{};
    ev.type = UHID_INPUT2;
    const auto report = replyReport(reply);
    ev.u.input2.size = static_cast<std::uint16_t>(report.size());
    std::memcpy(ev.u.input2.data, report.data(), report.size());
    return writeEvent(m_fd, ev);
}

}  // namespace sim
