#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "unit/unitreport.h"
#include "usb/exchanger.h"
#include "usb/reply.h"

namespace unit {

// The unit's memory locations the console reads, by what they hold. Each holds at most 16
// characters; "R" and the number in four digits reads one ("R0016").
enum class Location : int {
    Model = 0,
    Serial = 1,
    Fmin = 3,                // MHz
    Fmax = 4,                // MHz
    InternalReference = 5,   // the internal reference frequency setting, MHz
    Pmin = 6,                // dBm
    Pmax = 7,                // dBm
    NovoState = 11,          // "Locked" or "Unlocked"
    Firmware = 12,           // version and date
    Health = 13,             // "Good" or what the self test found
    Frequency = 16,          // the output frequency setting, MHz
    Reference = 17,          // "Int", "Ext" or "ExtXtal"
    ExternalReference = 29,  // the outside reference for the 100 MHz PLL in ExtXtal mode, MHz
    LevelOption = 43,        // "Yes" when the level control option is installed
    Lmax = 44,               // the level control's upper limit, dB
    Lmin = 45,               // its lower limit, dB
    Level = 48,              // the RF level setting, dBm
    PowerState = 60,         // "ON" or "OFF": what POWERON and POWEROFF set
};

// The highest location "R" reads; 1000 and above hold calibration data.
inline constexpr int kLastLocation = 2047;
// The locations the NOVO dump reads: everything up to the power state.
inline constexpr int kFirstDumpLocation = static_cast<int>(Location::Model);
inline constexpr int kLastDumpLocation = static_cast<int>(Location::PowerState);

// "R" and the location's number in four digits: Location::Frequency gives "R0016".
std::string readCommand(Location location);

// The unit's frequency range, both ends read strictly and Fmin not above Fmax.
struct FrequencyRange {
    double fmin = 0;
    double fmax = 0;
    bool contains(double mhz) const { return mhz >= fmin && mhz <= fmax; }
};

// Readings of replies, for front-ends that exchange on their own terms (the SCPI server awaits
// each reply on its own thread): the same rules Synthesizer applies.
std::optional<FrequencyRange> frequencyRangeFrom(std::string_view fminReply,
                                                 std::string_view fmaxReply);
// The reply to the level option location says "Yes" in its first three characters.
bool levelOptionFrom(std::string_view reply);
// "ON" or "OFF" in any case, blanks around it ignored; nothing for anything else.
std::optional<bool> outputStateFrom(std::string_view reply);

struct Identity {
    std::string model;
    std::string serial;
    std::string firmware;
};

// The level control's limits; an end the unit does not give as a number is empty.
struct LevelRange {
    std::optional<double> lmin;
    std::optional<double> lmax;
};

// One unit as the console speaks to it: each reading and setting is one or a few exchanges
// through the exchanger, in the order the unit is always asked. A reading gives the visible
// reply's meaning; what a front-end does about a unit that did not answer is its own policy,
// taken in its exchanger (quor's throws) or from lastReply().
class Synthesizer {
  public:
    explicit Synthesizer(usb::Exchanger& unit) : m_unit(unit) {}

    // The visible text of one location.
    std::string read(Location location);
    // The visible text of location n (0 to kLastLocation), for a dump by number.
    std::string readNumbered(int n);

    Identity identity();                             // model, serial, firmware
    std::optional<FrequencyRange> frequencyRange();  // Fmin, then Fmax
    bool hasLevelOption();
    LevelRange levelRange();  // Lmax, then Lmin
    ReferenceMode reference();
    std::optional<double> frequency();
    std::optional<double> level();
    std::optional<bool> outputOn();

    // "?": the status byte; nothing when the answer is not eight "0"/"1" characters.
    std::optional<StatusByte> status();
    // "T": the temperature's text, degrees C.
    std::string temperatureText();
    // "ST": the self test's answer.
    std::string selfTest();
    // The whole unit information (readUnitReport).
    UnitReport report();

    // Settings. A frequency or level whose command would not fit the unit's 16 characters is
    // not sent (false): the unit would cut it and set another value.
    bool setFrequency(double mhz);
    bool setLevel(double dbm);
    void setOutput(bool on);

    // One command as it is, for the console and `quor send`.
    usb::Reply send(std::string_view command);

    // The reply to the last exchange.
    const usb::Reply& lastReply() const { return m_last; }

  private:
    usb::Reply& exchange(std::string_view command);

    usb::Exchanger& m_unit;
    usb::Reply m_last;
};

}  // namespace unit
