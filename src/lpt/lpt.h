#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/eventpump.h"
#include "lpt/link.h"

namespace lpt {

// The bit-serial link to a unit's serial interface over the parallel port.
//
// Lines into the unit sit in the data register: DATA bit 0, CLOCK bit 1, ENABLE bit 2 (low
// selects the unit). Lines out of the unit sit in the status register: LOCK ALARM bit 3,
// DATA OUT bit 4, and BUSY on bit 7, which the port shows inverted.
//
// The unit at the end of the link is a SerialUnit: its two registers and what was last read of
// BUSY, which the next transfer goes by. Digit texts are binary digit texts as
// Conversion::TextToBin makes them, eight per character, highest bit first.
//
// Failures are thrown: ConversionError (number 5) for a character other than "0" and "1" in a
// digit text, LinkTimeout when a handshake wait passes its limit. Every operation that has
// written to the port leaves it at the idle value 4 (ENABLE high), whether it ends normally or
// by a failure.

// The BUSY line as last read.
enum class BusyLine { Unread, Busy, Free };

// The registers a unit is reached through: commands go out on the data register, the unit's
// lines come back on the status register (usually the data register + 1).
struct Ports {
    std::uint16_t data;
    std::uint16_t status;
};

// Data register value with the unit deselected, CLOCK and DATA low.
inline constexpr std::uint8_t kIdle = 4;

// Returns once milliseconds have passed, handling window messages meanwhile and sleeping
// between them; zero or less returns at once.
void waitInEventLoop(core::EventPump& pump, std::int32_t milliseconds);

class SerialUnit {
  public:
    SerialUnit(const Link& link, Ports ports, BusyLine busy = BusyLine::Unread)
        : m_link(link), m_ports(ports), m_busy(busy) {}

    // BUSY as the last read found it.
    BusyLine busy() const { return m_busy; }

    // One status read of BUSY. Handles pending window messages once.
    BusyLine readBusy();

    // One status read: whether the LOCK ALARM pin is high.
    bool lockAlarm() const;

    // Clocks the digits out, then writes the idle value. No handshake.
    void sendBits(std::string_view digits) const;

    // Waits for BUSY low (skipped when it last read free), selects the unit, waits for DATA OUT,
    // clocks the digits and a zero byte out, then clocks replyBits reply bits in and returns
    // them.
    std::string transact(std::string_view digits, int replyBits);

    // Waits for BUSY low, then clocks groups of groupBits reply bits in, each after DATA OUT
    // rises, for as long as BUSY reads low after a group; returns them all.
    std::string receive(int groupBits);

  private:
    void waitWhileBusy();

    const Link& m_link;
    Ports m_ports;
    BusyLine m_busy;
};

}  // namespace lpt
