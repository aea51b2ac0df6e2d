#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usb/hidplatform.h"
#include "usb/reply.h"
#include "usb/usblink.h"

namespace app {

// The units on one USB bus, known by their serial numbers, for servers whose devices each follow
// one unit wherever it is plugged in. Every use of the link (and so of the platform) is under one
// lock: the devices' threads take turns. A unit whose exchange fails is taken off the list; it is
// looked for again by a discovery, at most once a second, while a device asks for it.
class UnitBus {
  public:
    // A missing unit is looked for no more often than this.
    static constexpr std::chrono::seconds kRediscoveryInterval{1};

    explicit UnitBus(usb::HidPlatform& platform);

    // One exchange with the unit of that serial number; Skipped when it is not on the bus.
    usb::Reply exchange(const std::string& serial, std::string_view command);
    // Whether the unit is on the bus, after a discovery when it was missing and the last one
    // is a while ago.
    bool present(const std::string& serial);
    // The serial number of the unit at that position in discovery order (from 0).
    std::optional<std::string> serialAt(std::size_t position);

    // Runs an action on the platform with the bus held: the simulated units' unplug stand-ins.
    template <typename Action>
    void withPlatform(Action action) {
        std::lock_guard lock(m_mutex);
        action(m_platform);
    }

  private:
    void discover();

    std::mutex m_mutex;
    usb::HidPlatform& m_platform;
    usb::UsbLink m_link;
    std::map<std::string, int> m_numbers;  // serial number to the link's unit number
    std::vector<std::string> m_order;
    std::chrono::steady_clock::time_point m_lastDiscovery{};
};

}  // namespace app
