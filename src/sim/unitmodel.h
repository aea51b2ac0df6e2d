#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// What a simulated synthesizer unit is made of. Every field ends up in the unit's NOVO memory or
// in the answer to one command; `locations` sets any NOVO location directly and wins over the
// fields above it.
struct UnitConfig {
    std::string productString = "QUOR-2-20";  // USB product string; also location 0 (model)
    std::string serialNumber = "10001";       // location 1
    double fmin = 2000.0;                     // location 3, MHz
    double fmax = 20000.0;                    // location 4, MHz
    std::string reference = "Int";            // location 17: "Int", "Ext" or "ExtXtal"
    std::string extReferenceMHz = "10.0";     // location 29
    bool levelOption = false;                 // location 43: "Yes" or "No"
    std::string levelMax = "10.0";            // location 44, dB
    std::string levelMin = "-10.0";           // location 45, dB
    std::string rfLevel = "9.5";              // location 48, dBm
    std::string status = "01000011";          // answer to "?", D7 first
    std::string temperature = "35.2";         // answer to "T"
    std::string selfTest = "Pass";            // answer to "ST"
    std::map<int, std::string> locations;     // direct settings, applied last
};

// A synthesizer unit at the level of its command language: one command text in, one reply text
// out. It knows nothing of USB; SimHidPlatform carries its commands and replies in reports.
class UnitModel {
  public:
    static constexpr int kLocationCount = 2048;
    static constexpr int kTextLength = 16;   // characters per location, per command, per reply
    static constexpr int kMemoryBase = 200;  // "MR"/"MS" memory 0 lives here

    explicit UnitModel(UnitConfig config = {});

    // Runs one command (letter case not significant, only the first 16 characters count) and
    // returns the reply. Unknown or malformed commands give "ERR", and so does "F" with a
    // frequency outside the unit's range (locations 3 and 4), which keeps its frequency. "SR" gives
    // an empty reply and raises softResetRequested().
    std::string handle(std::string_view command);

    // NOVO location n (0..2047), up to 16 characters; out of range gives an empty text.
    const std::string& location(int n) const;
    // Sets location n, cut to 16 characters; out of range is ignored.
    void setLocation(int n, std::string text);

    double frequency() const { return m_frequency; }
    bool poweredOn() const { return location(kPowerLocation) == "ON"; }
    const UnitConfig& config() const { return m_config; }
    // Changes the answers to "?", "T" and "ST".
    void setStatus(std::string status) { m_config.status = std::move(status); }
    void setTemperature(std::string temperature) { m_config.temperature = std::move(temperature); }
    void setSelfTest(std::string selfTest) { m_config.selfTest = std::move(selfTest); }

    // Every command received, as received, oldest first, while the log is kept (the default, for
    // tests; long-running programs switch it off so nothing grows with the commands).
    const std::vector<std::string>& commandLog() const { return m_log; }
    void clearCommandLog() { m_log.clear(); }
    void keepCommandLog(bool keep) {
        m_keepLog = keep;
        if (!keep) m_log = {};
    }

    // True once after an "SR": the caller takes the unit off the bus (and clears the flag).
    bool takeSoftReset();
    bool softResetRequested() const { return m_softReset; }

  private:
    static constexpr int kFminLocation = 3;
    static constexpr int kFmaxLocation = 4;
    static constexpr int kFrequencyLocation = 16;
    static constexpr int kPowerLocation = 60;

    void loadFactoryImage();
    std::string setFrequency(std::string_view argument);
    std::string memoryCommand(std::string_view argument, bool save);
    std::string setLevel(std::string_view argument);

    UnitConfig m_config;
    std::vector<std::string> m_memory;
    double m_frequency = 0.0;
    bool m_softReset = false;
    bool m_keepLog = true;
    std::vector<std::string> m_log;
};

// The plain number text a unit stores: up to 15 significant digits, no exponent, no trailing
// zeros ("2000", "4500.1").
std::string plainNumber(double value);

}  // namespace sim
