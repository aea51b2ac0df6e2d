#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "instrument/changestream.h"
#include "instrument/linkthread.h"
#include "tango/unitaccess.h"
#include "unit/synthesizer.h"
#include "usb/exchanger.h"

namespace app {

class ServiceUnits;

// One unit of the unit service as the Tango device reaches it, through the same typed readings
// and settings quor uses, each exchange on the unit's own thread. Bound by serial number (the
// link's table finds the unit again wherever it is plugged in), or until one is known by a
// position among the units. What it sets goes into the service's change stream, and what the
// stream says of its unit comes back to the device's callback.
class ServiceUnitAccess : public tango::UnitAccess {
  public:
    ServiceUnitAccess(ServiceUnits& units, std::optional<std::string> serial, std::size_t position);
    ~ServiceUnitAccess() override;
    ServiceUnitAccess(const ServiceUnitAccess&) = delete;
    ServiceUnitAccess& operator=(const ServiceUnitAccess&) = delete;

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
    void sweepCommand(std::string_view command,
                      const std::optional<tango::SweepStepSent>& step) override;
    void onChange(std::function<void(const tango::UnitEvent&)> callback) override;

  private:
    // Each exchange checked: a unit that did not answer throws, so a reading is never taken
    // from a reply that did not come.
    class CheckedExchanges : public usb::Exchanger {
      public:
        explicit CheckedExchanges(ServiceUnitAccess& unit) : m_unit(unit) {}
        usb::Reply exchange(std::string_view command) override;

      private:
        ServiceUnitAccess& m_unit;
    };

    // One exchange, checked: a unit that did not answer throws, as one that is gone.
    instrument::UnitReply checked(std::string_view command, bool urgent);
    // Into the service's stream: the device hears it back, as every other listener of the unit.
    void changed(instrument::Change change, double value);
    // A reading published when it differs from the last one taken (lock, temperature,
    // presence), so the device hears it from the stream as it hears a setting.
    void noted(instrument::Change change, std::optional<double>& known, double value);
    void heard(const instrument::ChangeEvent& event);
    void bindSerial();
    [[noreturn]] void failReading(const std::string& what) const;

    ServiceUnits& m_units;
    std::optional<std::string> m_serial;
    std::size_t m_position;
    // The unit's number in the link's table when last asked.
    int m_number = 0;
    std::mutex m_callbackMutex;
    std::function<void(const tango::UnitEvent&)> m_callback;
    int m_listening = 0;
    std::mutex m_knownMutex;
    std::optional<double> m_knownLock;
    std::optional<double> m_knownTemperature;
    std::optional<double> m_knownPresence;
    CheckedExchanges m_checked{*this};
    unit::Synthesizer m_synthesizer{m_checked};
};

}  // namespace app
