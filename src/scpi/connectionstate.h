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
    void address(InstrumentStatus* status) {
        if (!m_keepsOwnStatus) m_addressed = status;
    }
    // A client that reads the errors of its own commands back at once (the web page) keeps them
    // here, out of the unit's queue, which the SCPI clients read.
    void keepOwnStatus() {
        m_keepsOwnStatus = true;
        m_addressed = nullptr;
    }

  private:
    InstrumentStatus m_own;
    InstrumentStatus* m_addressed = nullptr;
    int m_selectedUnit = 1;
    bool m_keepsOwnStatus = false;
};

}  // namespace scpi
