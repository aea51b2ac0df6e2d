#pragma once

#include <cstdint>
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
    std::string fmin;  // the unit's range as it gave it, in MHz
    std::string fmax;
};

// Where the units are reached besides the page: the VISA resource strings' parts.
struct ServedAt {
    std::string host;   // as the browser named this server (checked against its address)
    int rawPort = 0;    // the raw SCPI socket
    bool vxi11 = true;  // VXI-11 served: TCPIP::host::instN::INSTR
    std::string version;
    int webPort = 0;
    std::string machine;     // this machine's host name
    bool readOnly = false;   // --read-only: the pages' controls are shown disabled
    bool simulated = false;  // the units are the server's simulated ones
    bool charts = false;     // the chart library is there for the plots
};

// What *IDN? answers for the unit the raw socket and inst0 lead to, field by field.
struct Identification {
    std::string manufacturer;
    std::string model;
    std::string serial;
    std::string firmware;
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
    // The point of the pass sent last (from 1; 0 before the first), of how many (none for a
    // pass that never ends), and the pass (from 0).
    std::uint64_t step = 0;
    std::optional<std::uint64_t> stepsPerPass;
    std::uint64_t pass = 0;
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
// `words`: the refusal as the page tells it ("Stop the sweep first"), or empty; the SCPI errors
// stay in "errors" for the page's detail line and for scripts.
std::string outcomeJson(const std::vector<std::string>& errors, const std::string& words = {});

// The LXI identification document of the server: unit 1's *IDN? fields, and each unit's
// interface with its VISA resource strings. Every text is escaped, so it stays well-formed XML
// whatever a unit sends.
std::string identificationXml(const Identification& identity, const std::vector<UnitRow>& units,
                              const ServedAt& at);

// The words under the page's controls when --read-only refuses every change.
inline constexpr std::string_view kReadOnlyReason =
    "This server is read-only (quor serve --read-only): the units can be watched here, not "
    "changed.";

}  // namespace web
