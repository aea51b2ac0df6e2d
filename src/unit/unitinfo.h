#pragma once

#include <initializer_list>
#include <string>

#include "unit/channel.h"
#include "unit/fields.h"
#include "unit/unitreport.h"

namespace unit {

// The unit information fields of the main window: the refresh that reads them from the current
// unit and the self test.
class UnitInfo {
  public:
    UnitInfo(Fields& fields, Channel& channel) : m_fields(fields), m_channel(channel) {}

    // Reads the unit's identity, limits, settings and status (readUnitReport: 19 exchanges),
    // writes the fields from that report, writes the number fields again in their patterns and
    // clears the two action check boxes.
    void RefreshUnitInfo();
    // Sends "ST", shows the visible reply in txtSelfTest, then refreshes.
    void cmdSelfTest_Click();

    // The two status characters (D1, D0) of the last answer to "?".
    std::string lockstatus;

  private:
    void send(const char* text);
    void writeReply(Control c);
    void writeReport(const UnitReport& report);
    void writeLevel(Control c, const std::string& reply, bool plusWhenPositive);
    void noteReport(const UnitReport& report);
    void setVisibleAll(std::initializer_list<Control> controls, bool visible);
    void noteResult();
    void beginRun();
    void endRun();

    Fields& m_fields;
    Channel& m_channel;
    // Nested runs (the check box cascade, the refresh after a self test) share one report.
    int m_depth = 0;
    bool m_unanswered = false;
    bool m_performed = false;
    bool m_statusShown = false;
};

}  // namespace unit
