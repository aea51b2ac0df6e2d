#include "lpt/lpt.h"

#include "lpt/conversion.h"
#include "lpt/linktimeout.h"

namespace lpt {

namespace {

using Clock = core::EventPump::Clock;

constexpr std::uint8_t kBusyBit = 0x80;  // shown inverted: 1 while the BUSY pin is low
constexpr std::uint8_t kLockAlarmBit = 0x08;
constexpr std::uint8_t kDataOutBit = 0x10;

// ENABLE, CLOCK and DATA as a three-digit text, so a foreign digit fails the conversion
// before anything reaches the port.
std::uint8_t lineValue(char enable, char clock, char data) {
    const char digits[3] = {enable, clock, data};
    return static_cast<std::uint8_t>(Conversion::BinToDec(std::string_view(digits, 3)));
}

bool dataOut(std::uint8_t status) {
    return (status & kDataOutBit) != 0;
}

// DATA steady across the whole CLOCK pulse; the unit samples it on the rising edge.
void bitStep(const Link& link, char digit, std::uint16_t outPort) {
    const std::uint8_t low = lineValue('0', '0', digit);
    const std::uint8_t high = lineValue('0', '1', digit);
    link.port.writeByte(outPort, low);
    link.port.writeByte(outPort, high);
    link.port.writeByte(outPort, low);
}

// The status is read after the falling edge, when the unit's bit has settled.
void replyBit(const Link& link, std::uint16_t inPort, std::uint16_t outPort, std::string& reply) {
    link.port.writeByte(outPort, 2);
    link.port.writeByte(outPort, 0);
    reply += dataOut(link.port.readByte(inPort)) ? '1' : '0';
}

void waitWhileBusy(const Link& link, Busy& busy, std::uint16_t inPort) {
    const Clock::time_point deadline = link.pump.now() + link.limits.busy;
    LptReadBusy(link, busy, inPort);
    while (busy == 1) {
        if (link.pump.now() >= deadline) {
            throw LinkTimeout(Signal::Busy, link.limits.busy);
        }
        link.pump.processPendingEvents();
        LptReadBusy(link, busy, inPort);
    }
}

// Polls without handling window messages: DATA OUT follows ENABLE within microseconds on a
// working unit, and a handler run here could start a second transfer in the middle of this one.
void waitForDataOut(const Link& link, std::uint16_t inPort, Clock::time_point deadline) {
    while (!dataOut(link.port.readByte(inPort))) {
        if (link.pump.now() >= deadline) {
            throw LinkTimeout(Signal::DataOut, link.limits.dataOut);
        }
    }
}

// Runs a transfer that has selected the unit and puts the lines back to idle however it ends,
// so a failure never leaves the unit selected with ENABLE low.
template <typename Transfer>
void selected(const Link& link, std::uint16_t outPort, Transfer&& transfer) {
    try {
        transfer();
    } catch (...) {
        link.port.writeByte(outPort, kIdle);
        throw;
    }
    link.port.writeByte(outPort, kIdle);
}

}  // namespace

void LptWait(core::EventPump& pump, std::int32_t milliseconds) {
    const Clock::time_point end = pump.now() + std::chrono::milliseconds(milliseconds);
    while (pump.now() < end) {
        pump.waitForEventsUntil(end);
    }
}

void LptReadBusy(const Link& link, Busy& busy, std::uint16_t inPort) {
    const std::uint8_t status = link.port.readByte(inPort);
    link.pump.processPendingEvents();
    busy = (status & kBusyBit) != 0 ? 0 : 1;
}

void LptReadLockAlarm(const Link& link, std::string& alarm, std::uint16_t inPort) {
    alarm.assign(1, (link.port.readByte(inPort) & kLockAlarmBit) != 0 ? '1' : '0');
}

void LptSendBits(const Link& link, std::string_view digits, std::uint16_t outPort) {
    selected(link, outPort, [&] {
        for (const char digit : digits) {
            bitStep(link, digit, outPort);
        }
    });
}

void LptTransact(const Link& link, std::string_view digits, std::uint16_t inPort,
                 std::uint16_t outPort, std::int16_t count, std::string& reply, Busy& busy) {
    if (busy != 0) {
        waitWhileBusy(link, busy, inPort);
    }
    reply.clear();
    selected(link, outPort, [&] {
        link.port.writeByte(outPort, 0);
        waitForDataOut(link, inPort, link.pump.now() + link.limits.dataOut);
        for (const char digit : digits) {
            bitStep(link, digit, outPort);
        }
        // Every command ends with a zero byte.
        for (int i = 0; i < 8; ++i) {
            bitStep(link, '0', outPort);
        }
        for (int i = 0; i < count; ++i) {
            replyBit(link, inPort, outPort, reply);
        }
    });
}

void LptReceive(const Link& link, std::uint16_t inPort, std::uint16_t outPort, std::int16_t count,
                std::string& reply, Busy& busy) {
    Clock::time_point reference = link.pump.now();
    reply.clear();
    waitWhileBusy(link, busy, inPort);
    if (count < 1) {
        link.port.writeByte(outPort, kIdle);
        return;
    }
    selected(link, outPort, [&] {
        do {
            link.port.writeByte(outPort, 0);
            // Counted from the reference tick, so the first group shares its limit with the
            // BUSY wait before it.
            waitForDataOut(link, inPort, reference + link.limits.dataOut);
            for (int i = 0; i < count; ++i) {
                replyBit(link, inPort, outPort, reply);
            }
            reference = link.pump.now();
            LptReadBusy(link, busy, inPort);
            link.pump.processPendingEvents();
        } while (busy == 0);
    });
}

}  // namespace lpt
