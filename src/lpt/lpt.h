#pragma once

#include <cstdint>
#include <optional>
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
// The operations keep nothing between calls; the caller holds busy (1 busy, 0 not busy, empty
// while not yet read) and the reply digits. Digit texts are binary digit texts as
// Conversion::TextToBin makes them, eight per character, highest bit first.
//
// Failures are thrown: ConversionError (number 5) for a character other than "0" and "1" in a
// digit text, LinkTimeout when a handshake wait passes its limit. Every operation that has
// written to the port leaves it at the idle value 4 (ENABLE high), whether it ends normally or
// by a failure.

using Busy = std::optional<int>;

// Data register value with the unit deselected, CLOCK and DATA low.
inline constexpr std::uint8_t kIdle = 4;

// Returns once milliseconds have passed, handling window messages meanwhile and sleeping
// between them; zero or less returns at once.
void LptWait(core::EventPump& pump, std::int32_t milliseconds);

// One status read; busy becomes 1 while the BUSY pin is high, else 0. Handles pending window
// messages once.
void LptReadBusy(const Link& link, Busy& busy, std::uint16_t inPort);

// One status read; alarm becomes "1" while the LOCK ALARM pin is high, else "0".
void LptReadLockAlarm(const Link& link, std::string& alarm, std::uint16_t inPort);

// Clocks the digits out, then writes the idle value. No handshake.
void LptSendBits(const Link& link, std::string_view digits, std::uint16_t outPort);

// Waits for BUSY low (skipped when busy is 0 on entry), selects the unit, waits for DATA OUT,
// clocks the digits and a zero byte out, then clocks count reply bits into reply.
void LptTransact(const Link& link, std::string_view digits, std::uint16_t inPort,
                 std::uint16_t outPort, std::int16_t count, std::string& reply, Busy& busy);

// Waits for BUSY low, then clocks groups of count reply bits into reply, each after DATA OUT
// rises, for as long as BUSY reads low after a group.
void LptReceive(const Link& link, std::uint16_t inPort, std::uint16_t outPort, std::int16_t count,
                std::string& reply, Busy& busy);

}  // namespace lpt
