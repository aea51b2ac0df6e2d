#pragma once

#include <optional>
#include <string>
#include <vector>

#include "usb/hidplatform.h"

namespace usb {

// What discovery made of one HID interface.
enum class Verdict {
    Unit,          // kept in the unit table
    Held,          // a unit another program holds: left to it, not listed
    AccessDenied,  // the units' IDs, but this user may not open it (no device rule)
    NotOpened,     // could not be opened: another program's device, or gone meanwhile
    NotAUnit,      // opened, but its IDs or product string name no unit
    TableFull,     // a unit beyond the table's kMaxUnits
};

struct ExaminedInterface {
    std::string path;
    std::optional<UsbIds> ids;
    std::string productName;  // the product string narrowed; empty when none was read
    Verdict verdict = Verdict::NotOpened;
    // Held: who holds it, as describeHolder gives it ("quor (pid 4711)"). The other verdicts
    // but Unit: why it is not listed, in words.
    std::string why;
    int unitNumber = 0;  // Unit: its number in the link's table (1-based)
};

// One discovery's outcome: every interface examined, in enumeration order, with its verdict.
struct Discovery {
    std::vector<ExaminedInterface> interfaces;

    // The units listed, by number.
    std::vector<ExaminedInterface> units() const { return with(Verdict::Unit); }
    // Units another program holds.
    std::vector<ExaminedInterface> held() const { return with(Verdict::Held); }
    // Units this user may not open.
    std::vector<ExaminedInterface> refused() const { return with(Verdict::AccessDenied); }
    int unitCount() const { return static_cast<int>(units().size()); }

  private:
    std::vector<ExaminedInterface> with(Verdict verdict) const {
        std::vector<ExaminedInterface> found;
        for (const ExaminedInterface& i : interfaces) {
            if (i.verdict == verdict) found.push_back(i);
        }
        return found;
    }
};

}  // namespace usb
