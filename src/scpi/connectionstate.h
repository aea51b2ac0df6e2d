#pragma once

#include <string_view>

#include "scpi/errorqueue.h"
#include "scpi/statusregisters.h"

namespace scpi {

// What belongs to one client connection: its error queue, its status registers and the unit
// it talks to.
class ConnectionState {
  public:
    void fail(int code, std::string_view detail = {}) {
        m_errors.push(code, detail);
        m_status.recordError(code);
    }
    ErrorQueue& errors() { return m_errors; }
    StatusRegisters& status() { return m_status; }

    int selectedUnit() const { return m_selectedUnit; }
    void selectUnit(int number) { m_selectedUnit = number; }

  private:
    ErrorQueue m_errors;
    StatusRegisters m_status;
    int m_selectedUnit = 1;
};

}  // namespace scpi
