/*
 * Keeps the event bits that errors and conditions leave behind, and condenses them into the status
 * byte on request. Building that byte clears nothing; only takeEventStatus and clearEvents here
 * do.
 */
#include "instrument/statusregisters.h"

namespace instrument {

void StatusRegisters::recordError(int code) {
    // -200 belongs to the next class, so -222 sets kExecutionError. Codes outside -100 to -499 set
    // no bit.
    if (code <= -100 && code > -200) {
        m_esr |= kCommandError;
    } else if (code <= -200 && code > -300) {
        m_esr |= kExecutionError;
    } else if (code <= -300 && code > -400) {
        m_esr |= kDeviceError;
    } else if (code <= -400 && code > -500) {
        m_esr |= kQueryError;
    }
}

std::uint8_t StatusRegisters::takeEventStatus() {
    const std::uint8_t value = m_esr;
    m_esr = 0;
    return value;
}

void StatusRegisters::clearEvents() {
    m_esr = 0;
    // Conditions stay, so one still high latches again only after falling.
    m_operation.event = 0;
    m_questionable.event = 0;
}

void StatusRegisters::presetEnables() {
    m_operation.enable = 0;
    m_questionable.enable = 0;
}

std::uint8_t StatusRegisters::statusByte(bool errorsQueued, std::uint8_t ownEvents) const {
    std::uint8_t stb = 0;
    if (errorsQueued) stb |= kErrorAvailable;
    if (m_questionable.summary()) stb |= kQuestionableSummary;
    if (((m_esr | ownEvents) & m_ese) != 0) stb |= kEventSummary;
    if (m_operation.summary()) stb |= kOperationSummary;
    // Must come last, since it tests the bits gathered above.
    if ((stb & m_sre) != 0) stb |= kMasterSummary;
    return stb;
}

}  // namespace instrument
