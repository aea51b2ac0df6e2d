#pragma once

#include <string_view>

#include "instrument/errorqueue.h"
#include "instrument/statusregisters.h"

namespace instrument {

// What an instrument reports to those who address it: its error queue and its status registers.
// Every connection that addresses the same unit reads and clears the same ones, as on a bench
// instrument with several interfaces.
class InstrumentStatus {
  public:
    void fail(int code, std::string_view detail = {}) {
        // An overflowing queue reports -350, a device error, in place of the error it lost.
        const int queued = m_errors.push(code, detail);
        m_registers.recordError(queued == error::kNone ? code : queued);
    }
    ErrorQueue& errors() { return m_errors; }
    StatusRegisters& registers() { return m_registers; }

  private:
    ErrorQueue m_errors;
    StatusRegisters m_registers;
};

}  // namespace instrument
