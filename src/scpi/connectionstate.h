#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "instrument/instrumentstatus.h"

namespace scpi {

// What belongs to one client connection: the unit it addresses, and its own *OPC on each unit.
// Errors and status go to that unit's InstrumentStatus, shared with every other connection that
// addresses it; while the connection addresses no unit (none was found) they stay with the
// connection. A pending *OPC and the operation-complete event it sets are the connection's
// alone, so another client's *CLS or device clear neither cancels its wait nor takes its event.
class ConnectionState {
  public:
    void fail(int code, std::string_view detail = {}) { status().fail(code, detail); }
    instrument::InstrumentStatus& status() { return m_addressed ? *m_addressed : m_own; }

    int selectedUnit() const { return m_selectedUnit; }
    void selectUnit(int number) { m_selectedUnit = number; }
    // The units this connection's triggers step together (TRIG:GRO); empty: the selected unit.
    const std::vector<int>& triggerGroup() const { return m_triggerGroup; }
    void setTriggerGroup(std::vector<int> units) { m_triggerGroup = std::move(units); }
    // The status of the unit selected now (nullptr: none); the command set keeps it current.
    void address(instrument::InstrumentStatus* status) {
        if (!m_keepsOwnStatus) m_addressed = status;
    }
    // A client that reads the errors of its own commands back at once (the web page) keeps them
    // here, out of the unit's queue, which the SCPI clients read.
    void keepOwnStatus() {
        m_keepsOwnStatus = true;
        m_addressed = nullptr;
    }

    // *OPC on `unit` while its single sweep number `sweep` (UnitSweep::generation) runs: one
    // wait per unit, however many *OPC the connection sends.
    void awaitSweepEnd(int unit, std::uint64_t sweep) { m_pendingSweeps[unit] = sweep; }
    // The sweep a pending *OPC on `unit` waits for the end of, if one does.
    const std::uint64_t* pendingSweep(int unit) const {
        const auto found = m_pendingSweeps.find(unit);
        return found == m_pendingSweeps.end() ? nullptr : &found->second;
    }
    // The operation-complete event of this connection's *OPC on `unit` is set.
    void completeOperation(int unit) {
        m_pendingSweeps.erase(unit);
        m_completed.insert(unit);
    }
    bool operationComplete(int unit) const { return m_completed.contains(unit); }
    // *ESR? reads the event and clears it.
    bool takeOperationComplete(int unit) { return m_completed.erase(unit) != 0; }
    // *CLS, *RST: this connection's *OPC on `unit` neither waits nor has set its event.
    void cancelOperationComplete(int unit) {
        m_pendingSweeps.erase(unit);
        m_completed.erase(unit);
    }
    // A device clear of this connection: on every unit.
    void cancelOperationsComplete() {
        m_pendingSweeps.clear();
        m_completed.clear();
    }

  private:
    instrument::InstrumentStatus m_own;
    std::map<int, std::uint64_t> m_pendingSweeps;  // unit -> the sweep its *OPC waits for
    std::set<int> m_completed;                     // units whose *OPC event is set
    instrument::InstrumentStatus* m_addressed = nullptr;
    int m_selectedUnit = 1;
    std::vector<int> m_triggerGroup;
    bool m_keepsOwnStatus = false;
};

}  // namespace scpi
