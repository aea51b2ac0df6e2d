#include "unit/windowexchange.h"

#include <algorithm>

namespace unit {

usb::Reply WindowExchange::hold(usb::Reply reply) {
    if (reply.result == usb::ExchangeResult::Skipped) {
        usb::Reply held = m_held;
        held.result = usb::ExchangeResult::Skipped;
        return held;
    }
    m_held = reply;
    return reply;
}

usb::Reply WindowExchange::exchange(std::string_view command) {
    m_lastCommand = command;
    if (!m_usbChosen || m_stopped) return hold({});
    return hold(m_link.exchange(m_lastCommand));
}

usb::Reply WindowExchange::repeatLastCommand() {
    if (m_stopped) return hold({});
    return hold(m_link.exchange(m_lastCommand));
}

void WindowExchange::shortenHeldReply(std::size_t n) {
    m_held.bytes.resize(std::min(n, m_held.bytes.size()));
    m_held.text = usb::visibleText(m_held.bytes);
}

}  // namespace unit
