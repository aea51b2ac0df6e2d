#pragma once

#include <cstdint>

namespace instrument {

// One SCPI status register set (OPERation or QUEStionable): the condition as it is now, the
// event register that latches the condition's rising bits until read, and the enable mask that
// makes the summary bit of the status byte.
struct EventRegister {
    std::uint16_t condition = 0;
    std::uint16_t event = 0;
    std::uint16_t enable = 0;

    // A new condition; bits that rose are latched in the event register.
    void update(std::uint16_t now) {
        event = static_cast<std::uint16_t>(event | (now & ~condition));
        condition = now;
    }
    std::uint16_t takeEvent() {
        const std::uint16_t value = event;
        event = 0;
        return value;
    }
    bool summary() const { return (event & enable) != 0; }
};

// The IEEE 488.2 status model of one instrument with the SCPI registers under it: the Standard
// Event Status Register with its enable register, the Service Request Enable register, and the
// OPERation and QUEStionable register sets. The status byte is made from them and the state of
// the error queue when it is read.
class StatusRegisters {
  public:
    // Standard Event Status Register bits.
    static constexpr std::uint8_t kOperationComplete = 1 << 0;
    static constexpr std::uint8_t kQueryError = 1 << 2;
    static constexpr std::uint8_t kDeviceError = 1 << 3;
    static constexpr std::uint8_t kExecutionError = 1 << 4;
    static constexpr std::uint8_t kCommandError = 1 << 5;
    // Status byte bits.
    static constexpr std::uint8_t kErrorAvailable = 1 << 2;
    static constexpr std::uint8_t kQuestionableSummary = 1 << 3;
    static constexpr std::uint8_t kMessageAvailable = 1 << 4;
    static constexpr std::uint8_t kEventSummary = 1 << 5;
    static constexpr std::uint8_t kMasterSummary = 1 << 6;
    static constexpr std::uint8_t kOperationSummary = 1 << 7;
    // OPERation bits: 3 is SCPI's sweeping bit.
    static constexpr std::uint16_t kSweeping = 1 << 3;
    // QUEStionable bits: 5 is SCPI's frequency bit (the YIG loop unlocked); 9 lies in the range
    // left to instruments (the 100 MHz reference loop unlocked).
    static constexpr std::uint16_t kYigUnlocked = 1 << 5;
    static constexpr std::uint16_t kReferenceUnlocked = 1 << 9;

    // Sets the ESR bit of an error's class: -1xx command, -2xx execution, -3xx device, -4xx query.
    void recordError(int code);
    void setEvent(std::uint8_t bits) { m_esr |= bits; }
    // *ESR?: the register's value; reading clears it.
    std::uint8_t takeEventStatus();
    // *CLS: the event registers (the ESR, OPERation's and QUEStionable's) are cleared.
    void clearEvents();
    // STATus:PRESet: the OPERation and QUEStionable enable masks are cleared.
    void presetEnables();

    void setEventEnable(std::uint8_t mask) { m_ese = mask; }
    std::uint8_t eventEnable() const { return m_ese; }
    // Bit 6 of the service request enable register cannot be set.
    void setServiceRequestEnable(std::uint8_t mask) { m_sre = mask & ~kMasterSummary; }
    std::uint8_t serviceRequestEnable() const { return m_sre; }

    EventRegister& operation() { return m_operation; }
    EventRegister& questionable() { return m_questionable; }

    // *STB?: the error queue, the summaries of the registers, and the master summary of them
    // against *SRE. `ownEvents` are ESR bits set for the asking client alone (its *OPC's).
    std::uint8_t statusByte(bool errorsQueued, std::uint8_t ownEvents = 0) const;

  private:
    std::uint8_t m_esr = 0;
    std::uint8_t m_ese = 0;
    std::uint8_t m_sre = 0;
    EventRegister m_operation;
    EventRegister m_questionable;
};

}  // namespace instrument
