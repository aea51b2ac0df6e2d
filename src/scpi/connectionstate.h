#pragma once

#include <string_view>

#include "scpi/instrumentstatus.h"

namespace scpi {

// What belongs to one client connection: the unit it addresses. Errors and status go to that
// unit's InstrumentStatus, shared with every other connection that addresses it; while the
// connection addresses no unit (none was found) they stay with the connection.
class ConnectionState {
  public:
    void fail(int code, std::string_view detail = {}) { status().fail(code, detail); }
    InstrumentStatus& status() { return m_addressed ? *m_addressed : m_own; }

    int selectedUnit() const { return m_selectedUnit; }
    void selectUnit(int number) { m_selectedUnit = number; }
    // The status of the unit selected now (nullptr: none); the command set keeps it current.
    void address(InstrumentStatus* status) { m_addressed = status; }

  private:
    InstrumentStatus m_own;
    InstrumentStatus* m_addressed = nullptr;
    int m_selectedUnit = 1;
};

}  // namespace scpi
