#include "unitbus.h"

#include "unit/commands.h"
#include "unit/synthesizer.h"

namespace app {

UnitBus::UnitBus(usb::HidPlatform& platform) : m_platform(platform), m_link(platform) {
    std::lock_guard lock(m_mutex);
    discover();
}

void UnitBus::discover() {
    m_lastDiscovery = std::chrono::steady_clock::now();
    m_numbers.clear();
    m_order.clear();
    for (const usb::ExaminedInterface& found : m_link.findUnits().interfaces) {
        if (found.verdict != usb::Verdict::Unit) continue;
        m_link.chooseUnit(found.unitNumber);
        const usb::Reply reply = m_link.exchange(unit::readCommand(unit::Location::Serial));
        if (!reply.answered()) continue;
        const std::string serial = unit::trimmedReply(reply.text);
        // Two units that give the same serial number cannot be told apart: the first is kept.
        if (serial.empty() || m_numbers.count(serial)) continue;
        m_numbers[serial] = found.unitNumber;
        m_order.push_back(serial);
    }
}

usb::Reply UnitBus::exchange(const std::string& serial, std::string_view command) {
    std::lock_guard lock(m_mutex);
    const auto found = m_numbers.find(serial);
    if (found == m_numbers.end()) return {};
    m_link.chooseUnit(found->second);
    usb::Reply reply = m_link.exchange(command);
    if (reply.result == usb::ExchangeResult::Failed) m_numbers.erase(found);
    return reply;
}

bool UnitBus::present(const std::string& serial) {
    std::lock_guard lock(m_mutex);
    if (m_numbers.count(serial)) return true;
    if (std::chrono::steady_clock::now() - m_lastDiscovery >= kRediscoveryInterval) discover();
    return m_numbers.count(serial) > 0;
}

std::optional<std::string> UnitBus::serialAt(std::size_t position) {
    std::lock_guard lock(m_mutex);
    if (position < m_order.size()) return m_order[position];
    return std::nullopt;
}

}  // namespace app
