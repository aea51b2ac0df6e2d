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

void waitInEventLoop(core::EventPump& pump, std::int32_t milliseconds) {
    const Clock::time_point end = pump.now() + std::chrono::milliseconds(milliseconds);
    while (pump.now() < end) {
        pump.waitForEventsUntil(end);
    }
}

BusyLine SerialUnit::readBusy() {
    const std::uint8_t status = m_link.port.readByte(m_ports.status);
    m_link.pump.processPendingEvents();
    m_busy = (status & kBusyBit) != 0 ? BusyLine::Free : BusyLine::Busy;
    return m_busy;
}

bool SerialUnit::lockAlarm() const {
    return (m_link.port.readByte(m_ports.status) & kLockAlarmBit) != 0;
}

void SerialUnit::sendBits(std::string_view digits) const {
    selected(m_link, m_ports.data, [&] {
        for (const char digit : digits) {
            bitStep(m_link, digit, m_ports.data);
        }
    });
}

void SerialUnit::waitWhileBusy() {
    const Clock::time_point deadline = m_link.pump.now() + m_link.limits.busy;
    while (readBusy() == BusyLine::Busy) {
        if (m_link.pump.now() >= deadline) {
            throw LinkTimeout(Signal::Busy, m_link.limits.busy);
        }
        m_link.pump.processPendingEvents();
    }
}

std::string SerialUnit::transact(std::string_view digits, int replyBits) {
    if (m_busy != BusyLine::Free) {
        waitWhileBusy();
    }
    std::string reply;
    const std::uint16_t out = m_ports.data;
    selected(m_link, out, [&] {
        m_link.port.writeByte(out, 0);
        waitForDataOut(m_link, m_ports.status, m_link.pump.now() + m_link.limits.dataOut);
        for (const char digit : digits) {
            bitStep(m_link, digit, out);
        }
        // Every command ends with a zero byte.
        for (int i = 0; i < 8; ++i) {
            bitStep(m_link, '0', out);
        }
        for (int i = 0; i < replyBits; ++i) {
            replyBit(m_link, m_ports.status, out, reply);
        }
    });
    return reply;
}

std::string SerialUnit::receive(int groupBits) {
    Clock::time_point reference = m_link.pump.now();
    std::string reply;
    const std::uint16_t out = m_ports.data;
    waitWhileBusy();
    if (groupBits < 1) {
        m_link.port.writeByte(out, kIdle);
        return reply;
    }
    selected(m_link, out, [&] {
        do {
            m_link.port.writeByte(out, 0);
            // Counted from the reference tick, so the first group shares its limit with the
            // BUSY wait before it.
            waitForDataOut(m_link, m_ports.status, reference + m_link.limits.dataOut);
            for (int i = 0; i < groupBits; ++i) {
                replyBit(m_link, m_ports.status, out, reply);
            }
            reference = m_link.pump.now();
            readBusy();
            m_link.pump.processPendingEvents();
        } while (m_busy == BusyLine::Free);
    });
    return reply;
}

}  // namespace lpt
