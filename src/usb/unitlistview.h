#pragma once

#include <string>

namespace usb {

// What discovery writes into the window: the unit list cboUnitNumber and txtUnitsConnected.
class UnitListView {
  public:
    virtual ~UnitListView() = default;

    virtual void clearUnits() = 0;                              // remove all entries
    virtual void addUnit(const std::string& productName) = 0;   // append one entry
    virtual void setUnitEditText(const std::string& text) = 0;  // the list's edit text
    virtual void setUnitsConnected(const std::string& text) = 0;
    // A unit-like interface could not be opened for lack of access (device node, reason).
    virtual void accessDenied(const std::string& path) { (void)path; }
    // A unit is held by another program (holder as describeHolder gives it) and is not listed.
    virtual void unitBusy(const std::string& path, const std::string& holder) {
        (void)path;
        (void)holder;
    }
};

}  // namespace usb
