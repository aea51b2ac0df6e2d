#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tango/unitaccess.h"
#include "unit/synthesizer.h"
#include "unitbus.h"
#include "usb/exchanger.h"

namespace app {

// One unit of a UnitBus as the Tango device reaches it, through the same typed readings and
// settings quor uses. Bound by serial number, or until one is known by a position on the bus.
class BusUnitAccess : public tango::UnitAccess {
  public:
    BusUnitAccess(UnitBus& bus, std::optional<std::string> serial, std::size_t position);

    std::string name() const override;
    bool present() override;
    tango::UnitIdentity identity() override;
    instrument::UnitFacts facts() override;
    double frequencyMhz() override;
    void setFrequencyMhz(double mhz) override;
    std::optional<double> levelDbm() override;
    void setLevelDbm(double dbm) override;
    bool outputOn() override;
    void setOutput(bool on) override;
    std::string lockState() override;
    std::string reference() override;
    std::optional<double> temperatureC() override;
    std::string selfTest() override;
    std::string readLocation(int location) override;
    std::string raw(std::string_view command) override;
    void sweepCommand(std::string_view command) override;
    void onChange(std::function<void(tango::UnitChange)> callback) override;

  private:
    // Each exchange checked: a unit that did not answer throws, so a reading is never taken
    // from a reply that did not come.
    class CheckedExchanges : public usb::Exchanger {
      public:
        explicit CheckedExchanges(BusUnitAccess& unit) : m_unit(unit) {}
        usb::Reply exchange(std::string_view command) override;

      private:
        BusUnitAccess& m_unit;
    };

    void changed(tango::UnitChange change);
    [[noreturn]] void failReading(const std::string& what) const;

    UnitBus& m_bus;
    std::optional<std::string> m_serial;
    std::size_t m_position;
    std::mutex m_callbackMutex;
    std::function<void(tango::UnitChange)> m_callback;
    CheckedExchanges m_checked{*this};
    unit::Synthesizer m_synthesizer{m_checked};
};

}  // namespace app
