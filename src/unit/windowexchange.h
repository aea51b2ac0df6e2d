#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "usb/exchanger.h"
#include "usb/usblink.h"

namespace unit {

// The link as the main window drives it. Commands go out only while the USB interface is chosen;
// an exchange that sends nothing (that interface not chosen, or no unit) gives the reply held from
// before, which is what the window shows then; and the last command is remembered, so a newly
// chosen unit can be sent it first.
class WindowExchange : public usb::Exchanger {
  public:
    explicit WindowExchange(usb::UsbLink& link) : m_link(link) {}

    void setUsbChosen(bool chosen) { m_usbChosen = chosen; }
    bool usbChosen() const { return m_usbChosen; }

    // Remembers the command and, with the USB interface chosen, sends it. A skipped exchange
    // gives the held reply (result Skipped); any other becomes the held reply.
    usb::Reply exchange(std::string_view command) override;
    // Sends the last command again to the current unit, whichever interface is chosen.
    usb::Reply repeatLastCommand();
    // Shortens the held reply to its first n bytes; a later skipped exchange gives what is left.
    void shortenHeldReply(std::size_t n);
    // The program is ending: from now on nothing more is sent and every exchange is skipped, so
    // work still under way on another thread ends after the exchange in progress. Any thread may
    // call it.
    void stopSending() { m_stopped = true; }

    const std::string& lastCommand() const { return m_lastCommand; }
    const usb::Reply& heldReply() const { return m_held; }
    usb::UsbLink& link() { return m_link; }

  private:
    usb::Reply hold(usb::Reply reply);

    usb::UsbLink& m_link;
    bool m_usbChosen = false;
    std::atomic<bool> m_stopped = false;
    std::string m_lastCommand;
    usb::Reply m_held;
};

}  // namespace unit
