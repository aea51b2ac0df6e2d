#include "cli/sweptunits.h"

#include "unit/commands.h"

namespace cli {

SweptUnits::SweptUnits(UnitSession& session, std::vector<SweptUnit> units, core::EventPump& pump,
                       WallClock wallClock)
    : m_session(session),
      m_units(std::move(units)),
      m_pump(pump),
      m_wallClock(std::move(wallClock)) {}

bool SweptUnits::note(const UnitExchange& done) {
    // Skipped sends nothing to no unit, as the one-unit sweep has always taken it: not a failure.
    if (done.result == usb::ExchangeResult::Performed ||
        done.result == usb::ExchangeResult::Skipped)
        return true;
    m_failure = done;
    return false;
}

UnitExchange SweptUnits::exchange(const SweptUnit& unit, const std::string& command, double mhz) {
    UnitExchange done{unit.number, mhz, command, usb::ExchangeResult::Skipped, {}, {}, {}, {}};
    done.sent = m_pump.now();
    done.sentWall = m_wallClock();
    done.result =
        several()
            ? m_session.link().exchangeWith(m_session.linkIndexOf(unit.number), command).result
            : m_session.exchange(command).result;
    done.received = m_pump.now();
    done.receivedWall = m_wallClock();
    return done;
}

std::vector<UnitExchange> SweptUnits::send(double mhz, const std::string& command,
                                           std::optional<double> levelDbm) {
    std::vector<UnitExchange> out;
    if (m_failure) return out;
    if (levelDbm) {
        const std::string level = unit::levelCommand(*levelDbm);
        for (const SweptUnit& unit : m_units) {
            if (!note(exchange(unit, level, mhz))) return out;
        }
    }
    if (!several()) {
        const SweptUnit& unit = m_units.front();
        const double own = mhz + unit.offsetMhz;
        out.push_back(
            exchange(unit, unit.offsetMhz == 0.0 ? command : unit::frequencyCommand(own), own));
        note(out.back());
        return out;
    }
    // Every command written before any reply is waited for: the units step together.
    std::vector<bool> unfinished(m_units.size(), false);
    for (std::size_t i = 0; i < m_units.size(); ++i) {
        const SweptUnit& unit = m_units[i];
        const double own = mhz + unit.offsetMhz;
        UnitExchange done{
            unit.number, own, unit::frequencyCommand(own), usb::ExchangeResult::Skipped, {}, {},
            {},          {}};
        done.sent = m_pump.now();
        done.sentWall = m_wallClock();
        bool waiting = false;
        done.result = m_session.link()
                          .exchangeWith(m_session.linkIndexOf(unit.number), done.command,
                                        std::chrono::milliseconds(0), waiting)
                          .result;
        unfinished[i] = waiting;
        done.received = m_pump.now();
        done.receivedWall = m_wallClock();
        out.push_back(done);
    }
    for (std::size_t i = 0; i < m_units.size(); ++i) {
        if (unfinished[i]) {
            out[i].result =
                m_session.link().finishExchange(m_session.linkIndexOf(m_units[i].number)).result;
            out[i].received = m_pump.now();
            out[i].receivedWall = m_wallClock();
        }
    }
    for (const UnitExchange& done : out) {
        if (!note(done)) break;
    }
    return out;
}

void SweptUnits::checkFailure() const {
    if (m_failure) m_session.checkExchange(m_failure->unit, m_failure->command, m_failure->result);
}

}  // namespace cli
