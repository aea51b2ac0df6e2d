#pragma once

#include <string>

#include "usb/unitlistview.h"

namespace sim {

// A unit list that shows nothing: for running the link where no window is involved.
class NullUnitList : public usb::UnitListView {
  public:
    void clearUnits() override {}
    void addUnit(const std::string&) override {}
    void setUnitEditText(const std::string&) override {}
    void setUnitsConnected(const std::string&) override {}
};

}  // namespace sim
