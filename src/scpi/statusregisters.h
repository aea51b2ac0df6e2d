#pragma once

#include <cstdint>

namespace scpi {

// The IEEE 488.2 status model of one connection: the Standard Event Status Register with its
// enable register, and the Service Request Enable register. The status byte is made from them
// and the state of the error queue when it is read.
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

    // Sets the ESR bit of an error's class: -1xx command, -2xx execution, -3xx device, -4xx query.
    void recordError(int code);
    void setEvent(std::uint8_t bits) { m_esr |= bits; }
    // *ESR?: the register's value; reading clears it.
    std::uint8_t takeEventStatus();
    void clearEvents() { m_esr = 0; }

    void setEventEnable(std::uint8_t mask) { m_ese = mask; }
    std::uint8_t eventEnable() const { return m_ese; }
    // Bit 6 of the service request enable register cannot be set.
    void setServiceRequestEnable(std::uint8_t mask) { m_sre = mask & ~kMasterSummary; }
    std::uint8_t serviceRequestEnable() const { return m_sre; }

    // *STB?: error queue and event summaries, and the master summary of them against *SRE.
    std::uint8_t statusByte(bool errorsQueued, bool questionable) const;

  private:
    std::uint8_t m_esr = 0;
    std::uint8_t m_ese = 0;
    std::uint8_t m_sre = 0;
};

}  // namespace scpi
