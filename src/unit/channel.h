#pragma once

#include <string>

#include "usb/usblink.h"

namespace unit {

// The window's shared command path: the texts `command` and `Data` and the dispatcher that sends
// one over the link and leaves the reply in the other.
class Channel {
  public:
    explicit Channel(usb::UsbLink& link) : m_link(link) {}

    std::string command;
    std::string Data;

    usb::ExchangeResult SendCommand() { return record(m_link.SendCommand(command, Data)); }
    usb::ExchangeResult ReadWriteUSB() { return record(m_link.ReadWriteUSB(command, Data)); }

    usb::UsbLink& link() { return m_link; }
    // The outcome of the last exchange attempted through this channel.
    usb::ExchangeResult lastResult() const { return m_last; }

  private:
    usb::ExchangeResult record(usb::ExchangeResult r) {
        m_last = r;
        return r;
    }

    usb::UsbLink& m_link;
    usb::ExchangeResult m_last = usb::ExchangeResult::Skipped;
};

}  // namespace unit
