#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/unitsession.h"
#include "core/eventpump.h"
#include "usb/reply.h"

namespace cli {

// One unit of a sweep and the offset its frequencies get.
struct SweptUnit {
    int number = 0;  // as quor numbers the units
    double offsetMhz = 0.0;
};

// One command's exchange with one unit: the times just before it went out and just after its
// reply came, by the monotonic clock (the event pump's) and the time of day.
struct UnitExchange {
    int unit = 0;
    double mhz = 0.0;
    std::string command;
    usb::ExchangeResult result = usb::ExchangeResult::Skipped;
    std::chrono::steady_clock::time_point sent;
    std::chrono::system_clock::time_point sentWall;
    std::chrono::steady_clock::time_point received;
    std::chrono::system_clock::time_point receivedWall;
};

// The units a sweep steps with one plan, each at the plan's frequency plus its offset. A point
// goes to every unit before any dwell starts: each unit's level first when the point has one,
// then every unit's frequency command, written one right after the other and their replies
// collected afterwards, so the units change frequency as close together as the link allows.
// One unit without an offset is the chosen unit of the session, exchanged as every subcommand
// does.
class SweptUnits {
  public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    SweptUnits(UnitSession& session, std::vector<SweptUnit> units, core::EventPump& pump,
               WallClock wallClock);

    const std::vector<SweptUnit>& units() const { return m_units; }
    bool several() const { return m_units.size() > 1; }

    // Sends the point `mhz` (its command for the plan's frequency is `command`) with its level
    // to every unit; gives each unit's frequency exchange. Stops at the first unit that does not
    // answer: failure() then names it.
    std::vector<UnitExchange> send(double mhz, const std::string& command,
                                   std::optional<double> levelDbm);
    // Throws the unit error of the exchange that failed, if one did.
    void checkFailure() const;
    bool failed() const { return m_failure.has_value(); }

  private:
    // Exchanges with one unit; the times are read around it.
    UnitExchange exchange(const SweptUnit& unit, const std::string& command, double mhz);
    bool note(const UnitExchange& done);

    UnitSession& m_session;
    std::vector<SweptUnit> m_units;
    core::EventPump& m_pump;
    WallClock m_wallClock;
    std::optional<UnitExchange> m_failure;
};

}  // namespace cli
