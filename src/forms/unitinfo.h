#pragma once

#include <initializer_list>
#include <string>

#include "forms/fields.h"
#include "unit/unitreport.h"
#include "unit/windowexchange.h"
#include "usb/reply.h"

namespace forms {

// The unit information fields of the main window: the refresh that reads them from the current
// unit and the self test.
class UnitInfo {
  public:
    UnitInfo(Fields& fields, unit::WindowExchange& exchange)
        : m_fields(fields), m_exchange(exchange) {}

    // Reads the unit's identity, limits, settings and status (readUnitReport: 19 exchanges),
    // writes the fields from that report, writes the number fields again in their patterns and
    // clears the two action check boxes.
    void refresh();
    // Sends "ST", shows the visible reply in txtSelfTest, then refreshes.
    void selfTest();

  private:
    void noteResult(usb::ExchangeResult result);
    void writeReport(const unit::UnitReport& report);
    void writeLevel(Control c, const std::string& reply, bool plusWhenPositive);
    void noteReport(const unit::UnitReport& report);
    void setVisibleAll(std::initializer_list<Control> controls, bool visible);
    void beginRun();
    void endRun();

    Fields& m_fields;
    unit::WindowExchange& m_exchange;
    // Nested runs (the check box cascade, the refresh after a self test) share one report.
    int m_depth = 0;
    bool m_unanswered = false;
    bool m_performed = false;
    bool m_statusShown = false;
};

}  // namespace forms
