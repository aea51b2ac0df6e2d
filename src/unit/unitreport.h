#pragma once

#include <optional>
#include <string>

#include "unit/windowexchange.h"
#include "usb/exchanger.h"

namespace unit {

// Where the reference for the 100 MHz PLL comes from (the unit's reference location).
enum class ReferenceMode { Internal, External, ExtXtal, Unknown };

// The answer to "?", eight "0"/"1" characters D7 first.
struct StatusByte {
    bool pll100Locked = false;    // D0
    bool yigLocked = false;       // D1
    bool selfTestPassed = false;  // D6
    bool novoLocked = false;      // D7
};

// What one reading of the unit information gives: each reply's visible text as the unit sent it,
// and beside it the number or state it stands for where it reads as one. Numbers that do not
// read strictly (an empty reply, "N/A", a unit's garbage) stay empty; the text is kept.
struct UnitReport {
    std::string model;            // Model
    std::string serial;           // Serial
    std::string fminText;         // Fmin, MHz
    std::string fmaxText;         // Fmax, MHz
    std::string refFreqText;      // InternalReference, MHz
    std::string pminText;         // Pmin, dBm
    std::string pmaxText;         // Pmax, dBm
    std::string novoState;        // Serial1
    std::string firmware;         // Serial2
    std::string health;           // Serial3
    std::string currentFreqText;  // Serial6, MHz
    std::string referenceText;    // Serial7, its first 7 characters
    std::string extRefFreqText;   // ExternalReference, MHz
    std::string levelOptionText;  // LevelOption, its first 3 characters
    std::string lmaxText;         // Lmax, dB
    std::string lminText;         // Lmin, dB
    std::string levelText;        // Level, dBm
    std::string statusText;       // answer to "?"
    std::string lockBits;         // characters 7 and 8 of that answer (D1, D0)
    std::string temperatureText;  // answer to "T", degrees C

    std::optional<double> fmin, fmax, refFreq, pmin, pmax, currentFreq, extRefFreq;
    std::optional<double> lmax, lmin, level, temperature;
    ReferenceMode reference = ReferenceMode::Unknown;
    bool extXtal = false;      // the cut of the reference location is exactly "ExtXtal"
    bool levelOption = false;  // the cut of the level option location is exactly "Yes"
    std::optional<StatusByte> status;

    // How the 19 exchanges went.
    int performed = 0;
    int unanswered = 0;  // no reply within the time limit, or the handle failed
    int skipped = 0;     // nothing sent: the text is what the exchanger gave for it
};

// Reads the unit information with the refresh's 19 commands, in its order.
UnitReport readUnitReport(usb::Exchanger& exchanger);
// The same through the window's exchange: there a skipped exchange gives the held reply, and the
// cuts of the reference and level option readings shorten that held reply itself, so without a unit
// the later readings see the shortened text, as the window's refresh always has.
UnitReport readUnitReport(WindowExchange& window);

// "Int", "Ext", "ExtXtal", or Unknown for anything else.
ReferenceMode referenceModeFromText(const std::string& text);
// Eight "0"/"1" characters, D7 first; anything else is not a status byte.
std::optional<StatusByte> statusByteFromText(const std::string& text);
// "Locked", "100MHz Unlocked", "YIG Unlocked", or empty when the bits are none of "11", "10",
// "01".
std::string lockStateText(const std::string& lockBits);

}  // namespace unit
