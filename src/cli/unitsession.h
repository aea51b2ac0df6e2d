#pragma once

#include <optional>
#include <string>
#include <vector>

#include "unit/synthesizer.h"
#include "usb/exchanger.h"
#include "usb/hidplatform.h"
#include "usb/usblink.h"

namespace cli {

// One discovered unit as quor numbers them: in discovery order, counting the units this program
// may not use (held by another program, or refused for access rights), so a unit's number does
// not shift when another program holds the unit before it.
struct FoundUnit {
    enum class State { Free, Busy, Denied };
    State state = State::Free;
    std::string path;
    std::string productName;  // Free units: the product string
    std::string holder;       // Busy units: who holds it
    int linkIndex = 0;        // Free units: the link's unit number
};

// The units of one run of quor: discovery (taking each unit's lock), the choice of one unit and
// exchanges with it, each failure as a ToolError naming the unit. As an exchanger it is the chosen
// unit, remembering the last command and its outcome, for the library's readings and sweeps.
class UnitSession : public usb::Exchanger {
  public:
    explicit UnitSession(usb::HidPlatform& platform);

    const std::vector<FoundUnit>& units() const { return m_units; }
    // Throws the unit error of a bus without units (or with units this user may not open).
    [[noreturn]] void failNoUnit() const;

    // Chooses a unit by number ("2") or by serial number; the first unit when none is given.
    // The other units are released at once, so other programs may use them meanwhile.
    void choose(const std::optional<std::string>& selector);
    // Chooses each unit by number or serial number, for a sweep of several units; gives their
    // numbers in the order given. They stay held with the units not chosen until quor ends (the
    // link gives back all units but one only).
    std::vector<int> chooseEach(const std::vector<std::string>& selectors);
    // Makes the unit with that 1-based number current; it must be free.
    void chooseNumber(int number);
    int number() const { return m_number; }
    const FoundUnit& current() const;
    std::string name() const { return "unit " + std::to_string(m_number); }

    // One exchange with the current unit, whatever its outcome.
    usb::Reply exchange(std::string_view command) override;
    // One exchange with the current unit; the visible reply. Throws when the unit does not answer.
    std::string query(const std::string& command);
    // The visible text of one memory location; throws when the unit does not answer.
    std::string read(unit::Location location);
    // The current unit's typed readings and settings; each exchange throws when the unit does
    // not answer, as query does.
    unit::Synthesizer& synthesizer() { return m_synthesizer; }

    usb::UsbLink& link() { return m_link; }
    const std::string& lastCommand() const { return m_lastCommand; }
    usb::ExchangeResult lastResult() const { return m_lastResult; }
    // Throws the unit error for the last exchange, when it failed.
    void checkLastExchange(const std::string& command) const;
    // Throws the unit error for an exchange of `command` with unit `number` that gave `result`.
    void checkExchange(int number, const std::string& command, usb::ExchangeResult result) const;
    // The link's number of unit `number`, which must be free.
    int linkIndexOf(int number) const;

  private:
    // The session's exchanges, each checked: the Synthesizer's exchanger.
    class CheckedExchanges : public usb::Exchanger {
      public:
        explicit CheckedExchanges(UnitSession& session) : m_session(session) {}
        usb::Reply exchange(std::string_view command) override;

      private:
        UnitSession& m_session;
    };

    void chooseBySelector(const std::optional<std::string>& selector);
    std::string busyMessage(int number) const;

    usb::UsbLink m_link;
    std::string m_lastCommand;
    usb::ExchangeResult m_lastResult = usb::ExchangeResult::Skipped;
    std::vector<FoundUnit> m_units;
    int m_number = 0;
    CheckedExchanges m_checked{*this};
    unit::Synthesizer m_synthesizer{m_checked};
};

}  // namespace cli
