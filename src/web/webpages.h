#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// A unit as its pages show it. Every text here comes from the unit and is written escaped.
struct UnitRow {
    int number = 0;
    std::string model;
    std::string serial;
    std::string firmware;
    std::string path;
    bool present = true;
};

// Where the units are reached besides the page: the VISA resource strings' parts.
struct ServedAt {
    std::string host;   // as the browser named this server (checked against its address)
    int rawPort = 0;    // the raw SCPI socket
    bool vxi11 = true;  // VXI-11 served: TCPIP::host::instN::INSTR
    std::string version;
};

// What the status of a unit reads now; nullopt where the unit did not answer.
struct UnitStatus {
    int number = 0;
    bool present = false;
    std::optional<double> frequencyHz;
    std::optional<double> levelDbm;
    bool levelControl = true;  // the unit has the level control option
    std::optional<bool> output;
    std::optional<bool> yigLocked;
    std::optional<bool> referenceLocked;
    std::optional<double> temperatureC;
    bool sweeping = false;
    std::string mode;  // "CW", "SWE", "LIST"
    bool continuous = false;
    std::optional<double> startHz;  // the sweep's settings
    std::optional<double> stopHz;
    std::vector<std::string> errors;  // what reading it gave ("-240,...")
    long long sequence = 0;           // counts the readings
};

// Text made safe inside HTML elements and quoted attributes; bytes that are not printable ASCII
// become "?" (a unit's texts are Latin-1 or worse).
std::string escapeHtml(std::string_view text);

// The VISA resource strings of a unit: VXI-11 by number and by serial, then the raw socket.
std::vector<std::string> resourceStrings(const UnitRow& unit, const ServedAt& at);

std::string homePage(const std::vector<UnitRow>& units, const ServedAt& at,
                     const std::string& token);
std::string unitPage(const UnitRow& unit, const ServedAt& at, const std::string& token);
const std::string& styleSheet();
const std::string& pageScript();

// JSON: the unit list, a unit's status, an action's outcome.
std::string unitsJson(const std::vector<UnitRow>& units, const ServedAt& at);
std::string statusJson(const UnitStatus& status);
std::string outcomeJson(const std::vector<std::string>& errors);

}  // namespace web
