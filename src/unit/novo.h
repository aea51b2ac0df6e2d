#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/eventpump.h"
#include "unit/synthesizer.h"
#include "usb/exchanger.h"

namespace unit {

// The rows of the NOVO window as the map and the dump see them. The window implements it over its
// list box; tests implement it over a vector.
class RowList {
  public:
    virtual ~RowList() = default;

    virtual void clearRows() = 0;
    virtual void addRow(std::string_view row) = 0;
    // Shows the window without waiting for it, with the rows added so far painted.
    virtual void showRows() = 0;
};

// Between the location text and the location's content in a dump row.
inline constexpr std::string_view kDumpGap = "                    ";

// What each NOVO location holds, as the Help list shows it.
extern const std::array<std::string_view, 67> kNovoMap;
// The rows a dump puts above the 61 location rows.
extern const std::array<std::string_view, 4> kNovoDumpHeader;

// "0007", 20 spaces and the reply without blanks around it: location 7 answered "  12.5  " gives
// "0007" + 20 spaces + "12.5". Only the reply up to its first NUL counts.
std::string dumpRow(int location, std::string_view reply);

// Empties the rows, adds the map rows and shows them.
void fillNovoMap(RowList& rows);

// Reads locations 0 to 60 and adds the header and one row per location below the rows already
// there. Pending window messages are handled once, before the first read; none between reads, so
// no other action of the operator can send a command in the middle of the dump. A skipped
// exchange's row shows the text the exchanger gave for it (in the window: the reply it holds).
void dumpNovo(RowList& rows, usb::Exchanger& exchanger, core::EventPump& pump);

}  // namespace unit
