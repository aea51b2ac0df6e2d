/*
 * Builds the texts the web server answers with: the HTML pages, their stylesheet and script, the
 * JSON of the API and the LXI identification XML. Unit rows and server facts go in as plain text
 * and are made fit for output once, on the way out: escapeHtml for markup, dump for JSON. The unit
 * page starts out with dashes and empty fields, and the script fills them from the status JSON and
 * the event stream. Element ids, class names and JSON keys therefore tie unitPage, styleSheet,
 * statusJson and pageScript together by spelling alone, so a rename has to be made in all of them.
 */
#include "web/webpages.h"

#include <nlohmann/json.hpp>

#include "web/chartlibrary.h"

namespace web {

namespace {

using Json = nlohmann::json;

// A unit's byte as the pages show it: printable ASCII, or "?".
char pageCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7f ? c : '?';
}

// Every string of the JSON as the pages show it: a unit's control bytes would otherwise reach
// a script's terminal or log as escapes to be decoded, and bytes that are not UTF-8 as U+FFFD.
void showAsPages(Json& json) {
    // get_ref hands out the string inside the JSON value, so the bytes are changed in place: ESC
    // followed by "[31m" ends up as "?[31m".
    if (json.is_string()) {
        for (char& c : json.get_ref<std::string&>()) c = pageCharacter(c);
    } else if (json.is_structured()) {
        // Structured means an array or an object. Iterating an object yields its values, so keys
        // are not filtered. Numbers, booleans and null match neither branch and stay as they are.
        for (auto& item : json) showAsPages(item);
    }
}

// The JSON text of an answer; the keys are this program's own.
std::string dump(Json json) {
    // The parameter is taken by value, so the filter alters this function's own JSON and not the
    // caller's. It must run before the dump, while the strings are still separate from the quotes
    // and escapes that the dump adds.
    showAsPages(json);
    // An indent of -1 puts everything on one line. The library's default handler throws on invalid
    // UTF-8, while replace always yields a text; the string values are plain ASCII by now, so only
    // a key could still call on it.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// `charts`: the chart library is loaded before the page's script, which draws the plots with it.
std::string head(const std::string& title, const std::string& token, bool charts = false) {
    // Opens the document up to the closing head tag; the caller writes the body and the closing
    // html tag. Title and token are expected raw, because they are escaped here: a title escaped
    // beforehand would show "&amp;" to the reader. Deferred scripts run in document order once the
    // page is parsed, so page.js finds both the chart library and the elements it looks up. It
    // reads the token from the meta tag and sends it back in the X-Quor-Token header of each
    // command.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"quor-token\" content=\"" +
           escapeHtml(token) + "\">\n<title>" + escapeHtml(title) +
           "</title>\n<link rel=\"stylesheet\" href=\"/style.css\">\n" +
           (charts ? "<script src=\"" + std::string(kChartLibraryPath) + "\" defer></script>\n"
                   : std::string()) +
           "<script src=\"/page.js\" defer></script>\n</head>\n";
}

// Simulated units answer as units do, *IDN? included: only the pages say what they are.
std::string simulatedMark(const ServedAt& at) {
    // Returns an empty string for real hardware, so the pages can add the result without asking
    // first.
    return at.simulated ? "<p id=\"simulated\" class=\"simulated\">Simulated units: no "
                          "hardware is attached to this server.</p>"
                        : "";
}

// Returns plain text, which homePage escapes for its table and unitsJson passes on to dump. The
// range is added only when both ends are known: "50" and "20000" give "Microwave frequency
// synthesizer, 50 to 20000 MHz", while a single known end is left out.
std::string description(const UnitRow& unit, const ServedAt& at) {
    std::string text = "Microwave frequency synthesizer";
    if (!unit.fmin.empty() && !unit.fmax.empty())
        text += ", " + unit.fmin + " to " + unit.fmax + " MHz";
    if (at.simulated) text += " (simulated)";
    return text;
}

// Plain text that still has to be escaped by whoever puts it into markup, since model and serial
// are part of it. Unit 2 with model "ABC" and serial "123" reads "Unit 2: ABC 123".
std::string unitTitle(const UnitRow& unit) {
    return "Unit " + std::to_string(unit.number) + ": " + unit.model + " " + unit.serial;
}

// Besides writing the address, this is how it is recognised later: resourceCell and
// identificationXml compare a resource with this string to tell the raw socket from the others.
// The format must therefore stay in this one place. Host "lab" with port 5025 gives
// "TCPIP::lab::5025::SOCKET", the same for every unit, as no unit number goes into it.
std::string rawSocketResource(const ServedAt& at) {
    return "TCPIP::" + at.host + "::" + std::to_string(at.rawPort) + "::SOCKET";
}

// Writes one line per address of the unit, each with a field and a Copy button. The result is
// finished markup, already escaped, and must be inserted as it is. Both pages use it.
std::string resourceCell(const UnitRow& unit, const ServedAt& at) {
    std::string cell;
    int index = 0;
    for (const std::string& resource : resourceStrings(unit, at)) {
        // The id joins the unit number and the position in the unit's list, so unit 2 gets
        // resource-2-0 and resource-2-1. The Copy button carries the same id in data-copy, and the
        // script looks the field up by it. On the home page all units share one document, so
        // without the number every button would copy from the first unit's row.
        const std::string id =
            "resource-" + std::to_string(unit.number) + "-" + std::to_string(index++);
        // The address sits in a read-only input and not in plain text because the script selects
        // the field and reads its value to copy it.
        cell += "<div class=\"resource\"><input id=\"" + id +
                "\" readonly size=\"34\" aria-label=\"VISA resource string of unit " +
                std::to_string(unit.number) + "\" value=\"" + escapeHtml(resource) +
                "\"><button type=\"button\" data-copy=\"" + id + "\">Copy</button>";
        // A raw socket reaches every unit of the server and starts at unit 1: the others are
        // chosen by a command.
        if (unit.number > 1 && resource == rawSocketResource(at)) {
            cell +=
                " <span class=\"quiet\">then INST:NSEL " + std::to_string(unit.number) + "</span>";
        }
        cell += "</div>";
    }
    return cell;
}

}  // namespace

// Makes text fit for HTML and XML, both between tags and inside attribute values, as both kinds of
// quote are replaced. The input is walked once and the output is not read again, so the ampersands
// of the inserted references stay intact: A<B" becomes A&lt;B&quot;. Calling it twice on the same
// text would escape those ampersands.
std::string escapeHtml(std::string_view text) {
    std::string out;
    // A first guess only: a replaced markup character takes four to six bytes, and the string
    // grows when that is needed.
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Everything else is cut down to printable ASCII, so a degree sign or a dash
                // passed through here is lost. That is why the pages write their own special
                // characters as entities, outside this function.
                out += pageCharacter(c);
        }
    }
    return out;
}

// Lists the unit's addresses as plain text, with the VXI-11 one first when the server offers it.
// The raw socket is always added, so the list is never empty. The order decides the index in the
// field ids made by resourceCell.
std::vector<std::string> resourceStrings(const UnitRow& unit, const ServedAt& at) {
    std::vector<std::string> strings;
    if (at.vxi11) {
        // Units count from 1 but the VXI-11 instrument names from 0: unit 1 is inst0 and unit 3 is
        // inst2. A unit number of 0 would give "inst-1".
        strings.push_back("TCPIP::" + at.host + "::inst" + std::to_string(unit.number - 1) +
                          "::INSTR");
    }
    strings.push_back(rawSocketResource(at));
    return strings;
}

// Builds the list of units as a complete document. It needs nothing from the script but the Copy
// buttons, because the rows are written here and are not refreshed while the page stays open.
std::string homePage(const std::vector<UnitRow>& units, const ServedAt& at,
                     const std::string& token) {
    // The host goes in raw here, since head escapes its title, but has to be escaped by hand
    // wherever the body below uses it.
    std::string page = head("Synthesizers on " + at.host, token);
    page += "<body>\n<header><h1>Synthesizers on " + escapeHtml(at.host) + "</h1><p>quor serve " +
            escapeHtml(at.version) + " &middot; raw SCPI on port " + std::to_string(at.rawPort) +
            (at.vxi11 ? " &middot; VXI-11" : "") + "</p>" + simulatedMark(at) +
            "<p>Host name <span id=\"machine\">" + escapeHtml(at.machine) +
            "</span> &middot; <a href=\"/lxi/identification\">LXI identification</a></p>"
            "</header>\n<main>\n";
    // Without units a sentence takes the place of the table, so no bare column heads are shown.
    if (units.empty()) {
        page += "<p class=\"problem\">No unit is attached.</p>\n";
    } else {
        page +=
            "<div class=\"wide\"><table class=\"units\" id=\"units\">\n<thead><tr><th>Unit</th>"
            "<th>Model</th><th>Serial</th><th>Firmware</th><th>Description</th><th>Host</th>"
            "<th>VISA resource</th></tr></thead>\n<tbody>\n";
        for (const UnitRow& unit : units) {
            const std::string number = std::to_string(unit.number);
            // Each cell names its column: a narrow window shows a unit's cells one under another.
            const auto cell = [](const char* column, const std::string& html,
                                 const std::string& id = {}) {
                // The html argument is inserted untouched, so each call below passes either
                // escaped text or markup built here. The stylesheet prints data-label in front of
                // the cell when the window is narrow and the table head is hidden. The id
                // attribute is written only when one is given, which keeps empty ids out of the
                // document.
                return std::string("<td data-label=\"") + column + "\"" +
                       (id.empty() ? "" : " id=\"" + id + "\"") + ">" + html + "</td>";
            };
            // An unplugged unit keeps its row and its link; the "gone" class greys it and the
            // words "(unplugged)" say why. The explicit std::string at the start is needed because
            // two character pointers cannot be joined with +.
            page +=
                std::string("<tr") + (unit.present ? "" : " class=\"gone\"") + ">" +
                cell("Unit", "<a id=\"unit-link-" + number + "\" href=\"/unit/" + number + "\">" +
                                 number + "</a>" + (unit.present ? "" : " (unplugged)")) +
                cell("Model", escapeHtml(unit.model)) + cell("Serial", escapeHtml(unit.serial)) +
                cell("Firmware", escapeHtml(unit.firmware)) +
                cell("Description", escapeHtml(description(unit, at)), "description-" + number) +
                cell("Host", escapeHtml(at.host)) + cell("VISA resource", resourceCell(unit, at)) +
                "</tr>\n";
        }
        page += "</tbody>\n</table></div>\n";
    }
    page += "</main>\n</body>\n</html>\n";
    return page;
}

// Builds the frame of one unit's page: title, addresses, status table, controls and plots. No
// reading is written here, as the function gets only the unit's row; the values arrive later
// through the script, which finds its elements by the ids used below.
std::string unitPage(const UnitRow& unit, const ServedAt& at, const std::string& token) {
    const std::string number = std::to_string(unit.number);
    // Only this page asks for the chart library, and only when at.charts is set. Without it the
    // script finds no Dygraph, hides both plot areas and reveals the "plots-missing" line.
    std::string page = head(unitTitle(unit) + " on " + at.host, token, at.charts);
    page += "<body>\n<header><p><a href=\"/\">All units</a></p><h1>" + escapeHtml(unitTitle(unit)) +
            "</h1><p>Firmware " + escapeHtml(unit.firmware) + " &middot; " + escapeHtml(at.host) +
            "</p>" + simulatedMark(at) + resourceCell(unit, at) + "</header>\n";
    // This element is the script's switch: where no element has the id "unit", everything after
    // the Copy buttons is skipped. The script puts data-unit into its request paths and compares
    // it as text with the unit number of each event, so it must be the bare number.
    page += "<main id=\"unit\" data-unit=\"" + number + "\">\n";
    // Each cell starts with a dash, which is also what the script shows for an unknown value, so
    // the page reads the same before the first status as it does for a unit that reports nothing.
    // "problem" and "stream" start empty and are filled by the script.
    page += R"(<section><h2>Status <span id="updated" class="quiet"></span></h2>
<table class="status">
<tr><th>Frequency</th><td id="frequency">&mdash;</td></tr>
<tr><th>Level</th><td id="level">&mdash;</td></tr>
<tr><th>RF output</th><td id="output">&mdash;</td></tr>
<tr><th>Lock</th><td id="lock">&mdash;</td></tr>
<tr><th>Temperature</th><td id="temperature">&mdash;</td></tr>
<tr><th>Sweep</th><td id="sweep">&mdash;</td></tr>
<tr><th>Progress</th><td id="sweep-progress">&mdash;</td></tr>
</table>
<p id="problem" class="problem"></p>
<p id="stream" class="quiet"></p>
</section>
<section><h2>Controls</h2>
)";
    if (at.readOnly) {
        page += "<p id=\"read-only\" class=\"problem\">" + escapeHtml(kReadOnlyReason) + "</p>\n";
    }
    // Disabling a fieldset disables every field and button inside it, so this one attribute
    // switches off all the controls on a read-only server and the script needs no case of its own
    // for that. The controls stay visible but faded by the stylesheet, with the reason printed
    // above them.
    page += std::string("<fieldset id=\"controls\"") + (at.readOnly ? " disabled" : "") +
            "><legend class=\"hidden\">Controls</legend>\n";
    // The attribute step="any" lets the browser accept decimals, where the default would allow
    // whole numbers only. Sweep start and stop are left empty on purpose: the script fills an
    // empty field from the unit's settings and leaves one with a value alone, so a default written
    // here would keep those settings out. The "outcome" lines lie outside the fieldset and are
    // written by the script after each command.
    page += R"(<form id="frequency-form" class="grid"><label for="frequency-input">Frequency</label>
<span><input id="frequency-input" type="number" step="any" required> MHz
<button id="frequency-set" type="submit">Set</button></span></form>
<form id="level-form" class="grid"><label for="level-input">Level</label>
<span><input id="level-input" type="number" step="any" required> dBm
<button id="level-set" type="submit">Set</button></span></form>
<div class="grid" role="group" aria-labelledby="output-label"><span id="output-label">RF output</span>
<span><button id="output-on" type="button">On</button>
<button id="output-off" type="button">Off</button></span></div>
<form id="sweep-form" class="grid">
<label for="sweep-start">Sweep start</label>
<span><input id="sweep-start" type="number" step="any" required> MHz</span>
<label for="sweep-stop">Sweep stop</label>
<span><input id="sweep-stop" type="number" step="any" required> MHz</span>
<label for="sweep-step">Step</label>
<span><input id="sweep-step" type="number" step="any" value="50" required> MHz</span>
<label for="sweep-dwell">Dwell</label>
<span><input id="sweep-dwell" type="number" step="any" value="50" required> ms</span>
<span></span><label><input id="sweep-continuous" type="checkbox"> Continuous</label>
<span></span><span><button id="sweep-run" type="submit">Start sweep</button>
<button id="sweep-end" type="button">Stop sweep</button></span></form>
</fieldset>
<p id="outcome" class="quiet" role="status" aria-live="polite"></p>
<p id="outcome-detail" class="quiet"></p>
</section>
<section id="plots"><h2>Plots</h2>
<p id="plots-missing" class="problem" hidden>No plots: the chart library (Debian's libjs-dygraphs) is not installed on this server.</p>
<h3 id="sweep-plot-title">Frequency of the running and the last sweep pass</h3>
<div id="sweep-plot" class="plot" role="img" aria-labelledby="sweep-plot-title"></div>
<p class="key"><span class="key-running">&#9644; running pass</span><span class="key-last">&#9644; last pass</span><span class="key-current">&#9711; current point</span></p>
<h3 id="history-plot-title">Temperature and lock, last hour</h3>
<div id="history-plot" class="plot" role="img" aria-labelledby="history-plot-title"></div>
<p class="key"><span class="key-temperature">&#9644; temperature (&deg;C)</span><span class="key-locked">&#9644; locked (1) or not (0)</span></p>
</section>
</main>
</body>
</html>
)";
    return page;
}

// Returns one string shared by both pages. It is built on the first call, which C++ makes safe
// between threads, and the reference stays good for the life of the program. Some classes are set
// by the functions above, such as "gone" and "simulated"; others, such as "on", "off" and "bad",
// are set by the script, so no search through the HTML alone shows whether a rule is used.
const std::string& styleSheet() {
    // A plain raw string ends at the first closing parenthesis directly followed by a double
    // quote. The space between attr(data-label) and the quoted text after it is therefore
    // required. In windows up to 34em wide the units table is laid out as blocks without its head,
    // and that rule puts the column name before each cell.
    static const std::string kStyle =
        R"(body { font: 15px/1.4 system-ui, sans-serif; margin: 0; color: #1d2329; background: #f4f6f8; }
header { background: #25313c; color: #f4f6f8; padding: 0.8em 1.5em; }
header a { color: #b9d7f0; }
h1 { font-size: 1.35em; margin: 0.2em 0; }
h2 { font-size: 1.1em; margin: 0 0 0.6em; }
main { padding: 1em 1.5em; }
section { background: #fff; border: 1px solid #d5dbe1; border-radius: 6px; padding: 1em; margin-bottom: 1em; max-width: 56em; }
table { border-collapse: collapse; background: #fff; }
th, td { text-align: left; padding: 0.35em 0.8em; border-bottom: 1px solid #e3e7eb; vertical-align: top; }
table.units th { background: #e9edf1; }
table.status th { width: 9em; color: #4a5561; font-weight: normal; }
table.status td { font-variant-numeric: tabular-nums; font-weight: 600; }
tr.gone td { color: #8a949e; }
.resource { display: flex; gap: 0.4em; margin: 0.15em 0; max-width: 100%; }
.resource input { font-family: ui-monospace, monospace; font-size: 0.9em; min-width: 0; flex: 0 1 auto; }
header, td { overflow-wrap: break-word; }
.resource button { flex: none; white-space: nowrap; }
.wide { overflow-x: auto; max-width: 100%; }
main#unit { display: grid; grid-template-columns: repeat(auto-fit, minmax(min(28em, 100%), 1fr)); gap: 1em; align-items: start; }
fieldset { border: 0; margin: 0; padding: 0; min-width: 0; }
fieldset:disabled { opacity: 0.6; }
.hidden { position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0); }
.simulated { display: inline-block; background: #f0c419; color: #1d2329; font-weight: 600; padding: 0.1em 0.6em; border-radius: 4px; }
:focus-visible { outline: 3px solid #2b7bd6; outline-offset: 2px; }
main#unit section { margin: 0; }
.grid { display: grid; grid-template-columns: 8em auto; gap: 0.5em; align-items: center; margin: 0.5em 0; }
input[type=number] { width: 9em; }
button { padding: 0.25em 0.9em; }
.problem { color: #a4282b; min-height: 1.2em; }
.quiet { color: #6b7682; font-weight: normal; font-size: 0.9em; }
.on { color: #1c7a32; }
.off { color: #6b7682; }
.bad { color: #a4282b; }
h3 { font-size: 1em; font-weight: 600; margin: 0.8em 0 0.3em; color: #4a5561; }
main#unit section#plots { grid-column: 1 / -1; }
.plot { width: 100%; height: 14em; overflow: hidden; }
.dygraph-axis-label { z-index: 10; line-height: normal; overflow: hidden; color: #4a5561; }
.dygraph-label { font-size: 0.8em; color: #4a5561; }
.dygraph-xlabel, .dygraph-label-rotate-left, .dygraph-label-rotate-right { text-align: center; }
.dygraph-label-rotate-left { transform: rotate(90deg); }
.dygraph-label-rotate-right { transform: rotate(-90deg); }
.key { margin: 0.2em 0 0; font-size: 0.85em; color: #4a5561; }
.key span { margin-right: 1em; white-space: nowrap; }
.key-running { color: #2b7bd6; }
.key-last { color: #9aa5b1; }
.key-current { color: #a4282b; }
.key-temperature { color: #c46210; }
.key-locked { color: #1c7a32; }
@media (max-width: 34em) {
  header, main { padding-left: 0.6em; padding-right: 0.6em; }
  header, td { overflow-wrap: anywhere; }
  section { padding: 0.7em; }
  .grid { grid-template-columns: 1fr; gap: 0.25em; }
  table.units thead { display: none; }
  table.units, table.units tbody, table.units tr, table.units td { display: block; }
  table.units tr { border-bottom: 2px solid #d5dbe1; padding: 0.4em 0; }
  table.units td { border: 0; padding: 0.15em 0.4em; }
  table.units td::before { content: attr(data-label) ": "; color: #4a5561; }
  input[type=number] { width: 7em; }
}
)";
    return kStyle;
}

// Returns the one script that both pages load. It wires the Copy buttons first and then, on a
// unit's page, follows the unit by two paths: poll fetches the status JSON and hands it to render,
// while the event stream delivers one "status" message, also for render, and then "change"
// messages for onChange. Both write through show, which leaves the class alone when no kind is
// given. Readings also go into the sweep and history arrays, which set plotsDirty; redraw looks at
// that flag once a frame and updates the charts only when it is set.
const std::string& pageScript() {
    static const std::string kScript = R"js("use strict";
// Texts reach the page through textContent only: what a unit sends is never markup here.
const token = document.querySelector('meta[name="quor-token"]').content;

for (const button of document.querySelectorAll("button[data-copy]")) {
  button.addEventListener("click", () => {
    const field = document.getElementById(button.dataset.copy);
    field.select();
    const copied = () => {
      button.textContent = "Copied";
      setTimeout(() => { button.textContent = "Copy"; }, 1200);
    };
    if (navigator.clipboard && window.isSecureContext) {
      navigator.clipboard.writeText(field.value).then(copied, () => {});
    } else if (document.execCommand("copy")) {
      copied();
    }
  });
}

const view = document.getElementById("unit");
if (view) {
  const unit = view.dataset.unit;
  const show = (id, text, kind) => {
    const element = document.getElementById(id);
    element.textContent = text;
    if (kind !== undefined) element.className = kind;
  };
  const dash = "\u2014";
  const fixed = (value, digits, suffix) =>
    value === null ? dash : value.toFixed(digits) + suffix;

  // The sweep's progress in the console's words: "Step 12 of 101, pass 1, 4.5 s left".
  const duration = (ms) => {
    const seconds = Math.max(0, ms) / 1000;
    if (seconds < 60) return seconds.toFixed(1) + " s";
    const minutes = Math.floor(seconds / 60);
    if (minutes < 60) return minutes + " min " + Math.floor(seconds % 60) + " s";
    return Math.floor(minutes / 60) + " h " + (minutes % 60) + " min";
  };

  // What the plots draw, bounded: the running and the last pass of a sweep (at most
  // kPassPoints each), and an hour of temperature and lock readings (at most kHistoryPoints).
  const kPassPoints = 5000;
  const kHistoryPoints = 4000;
  const kHistoryMs = 3600 * 1000;
  const sweep = { shape: null, running: [], last: [], pass: -1, begun: 0, current: null };
  const history = [];
  let plotsDirty = false;

  const render = (status) => {
    show("frequency", status.frequencyHz === null ? dash
         : (status.frequencyHz / 1e6).toFixed(6) + " MHz");
    show("level", status.levelControl ? fixed(status.levelDbm, 1, " dBm") : "no level control");
    show("output", status.output === null ? dash : status.output ? "On" : "Off",
         status.output ? "on" : "off");
    if (status.yigLocked === null) {
      show("lock", dash, "");
    } else if (status.yigLocked && status.referenceLocked) {
      show("lock", "Locked", "on");
    } else {
      show("lock", (status.yigLocked ? "" : "YIG loop unlocked ") +
           (status.referenceLocked ? "" : "reference unlocked"), "bad");
    }
    show("temperature", fixed(status.temperatureC, 1, " \u00b0C"));
    show("sweep", status.sweeping
         ? "Running (" + (status.mode === "LIST" ? "list" : "linear") +
           (status.continuous ? ", continuous)" : ", single)")
         : "Stopped", status.sweeping ? "on" : "off");
    if (!status.sweeping && sweep.current === null) show("sweep-progress", dash);
    show("problem", status.present ? status.errors.join("; ") : "The unit is unplugged.");
    show("updated", "updated " + new Date().toLocaleTimeString());
    // The sweep's fields start from the unit's sweep settings.
    for (const [id, hz] of [["sweep-start", status.startHz], ["sweep-stop", status.stopHz]]) {
      const field = document.getElementById(id);
      if (field.value === "" && hz !== null && document.activeElement !== field) {
        field.value = hz / 1e6;
      }
    }
    view.dataset.sequence = status.sequence;
    view.dataset.frequencyHz = status.frequencyHz;
    const locked = status.yigLocked === null ? null
      : status.yigLocked && status.referenceLocked ? 1 : 0;
    remember(Date.now(), status.temperatureC, locked);
  };

  const remember = (ms, temperature, locked) => {
    const previous = history.length ? history[history.length - 1] : null;
    history.push([ms, temperature === undefined && previous ? previous[1] : temperature,
                  locked === undefined && previous ? previous[2] : locked]);
    while (history.length > kHistoryPoints || (history.length && history[0][0] < ms - kHistoryMs)) {
      history.shift();
    }
    plotsDirty = true;
  };

  const progress = () => {
    const shape = sweep.shape;
    if (!shape || sweep.current === null || !shape.points) return;
    const n = sweep.current.index % shape.points + 1;
    let words = "Step " + n + " of " + shape.points + ", pass " + (sweep.current.pass + 1);
    if (shape.triggered) {
      words += ", stepped by triggers";
    } else {
      // The steps' own pace once there are a few, the dwell until then.
      const steps = sweep.running;
      const pace = steps.length > 2
        ? (steps[steps.length - 1][2] - steps[0][2]) / (steps.length - 1) : shape.dwellMs;
      words += ", " + duration((shape.points - n) * pace) +
               (shape.continuous ? " left in this pass" : " left");
    }
    show("sweep-progress", words, "on");
  };

  const onStep = (event) => {
    const step = event.step;
    if (step.pass !== sweep.pass) {
      if (sweep.running.length) sweep.last = sweep.running;
      sweep.running = [];
      sweep.pass = step.pass;
      // A pass first seen part way through (the page opened during it) is placed by its point
      // in the pass at the dwell's pace, so both passes share one time axis.
      const shape = sweep.shape;
      const place = shape && shape.points ? step.index % shape.points : 0;
      sweep.begun = step.sentMs - place * (shape ? shape.dwellMs || 0 : 0);
    }
    // [seconds into the pass, MHz, when it went out]
    sweep.running.push([(step.sentMs - sweep.begun) / 1000, event.value, step.sentMs]);
    if (sweep.running.length > kPassPoints) sweep.running.shift();
    sweep.current = { index: step.index, pass: step.pass, mhz: event.value };
    show("frequency", event.value.toFixed(6) + " MHz");
    view.dataset.frequencyHz = event.value * 1e6;
    view.dataset.eventSent = step.sentMs;
    progress();
    plotsDirty = true;
  };

  const onChange = (event) => {
    if (String(event.unit) !== unit) return;
    view.dataset.eventSequence = event.sequence;
    switch (event.kind) {
      case "sweepStep":
        onStep(event);
        break;
      case "sweepState":
        if (event.value) {
          sweep.shape = event.sweep || sweep.shape;
          if (sweep.running.length) sweep.last = sweep.running;
          sweep.running = [];
          sweep.pass = -1;
          sweep.current = null;
          const shape = sweep.shape || {};
          show("sweep", "Running (" + (shape.list ? "list" : "linear") +
               (shape.continuous ? ", continuous)" : ", single)"), "on");
          show("sweep-progress", "Starting", "on");
        } else {
          sweep.current = null;
          show("sweep", "Stopped", "off");
          show("sweep-progress", dash, "");
        }
        plotsDirty = true;
        break;
      case "frequency":
        show("frequency", event.value.toFixed(6) + " MHz");
        view.dataset.frequencyHz = event.value * 1e6;
        break;
      case "level":
        show("level", fixed(event.value, 1, " dBm"));
        break;
      case "output":
        show("output", event.value ? "On" : "Off", event.value ? "on" : "off");
        break;
      case "lock":
        show("lock", event.value ? "Locked" : "Unlocked", event.value ? "on" : "bad");
        remember(Date.now(), undefined, event.value ? 1 : 0);
        break;
      case "temperature":
        show("temperature", fixed(event.value, 1, " \u00b0C"));
        remember(Date.now(), event.value, undefined);
        break;
      case "presence":
        show("problem", event.value ? "" : "The unit is unplugged.");
        break;
    }
    if (event.lost) show("stream", "Live (" + event.lost + " changes folded while behind)");
  };

  // The plots, when the chart library is there; redrawn at most once a frame.
  const plots = {};
  if (typeof Dygraph === "undefined") {
    document.getElementById("plots-missing").hidden = false;
    for (const id of ["sweep-plot", "history-plot"]) document.getElementById(id).hidden = true;
  } else {
    // No legend: dygraphs writes it (and measures it) with inline styles, which the pages'
    // policy refuses; the key beneath each plot says what its lines are.
    Dygraph.PLUGINS = Dygraph.PLUGINS.filter((plugin) => plugin !== Dygraph.Plugins.Legend);
    const common = { legend: "never", connectSeparatedPoints: true, animatedZooms: false };
    plots.sweep = new Dygraph(document.getElementById("sweep-plot"), [[0, null, null]], {
      ...common, labels: ["Time (s)", "Running", "Last"], ylabel: "MHz", xlabel: "s into the pass",
      colors: ["#2b7bd6", "#9aa5b1"], drawPoints: true, pointSize: 1.5,
      // The current point, ringed.
      underlayCallback: (context, area, graph) => {
        const points = sweep.running;
        if (sweep.current === null || !points.length) return;
        const [x, mhz] = points[points.length - 1];
        context.beginPath();
        context.strokeStyle = "#a4282b";
        context.lineWidth = 2;
        context.arc(graph.toDomXCoord(x), graph.toDomYCoord(mhz), 6, 0, 2 * Math.PI);
        context.stroke();
      },
    });
    plots.history = new Dygraph(document.getElementById("history-plot"), [[new Date(), null, null]], {
      ...common, labels: ["Time", "Temperature", "Locked"], ylabel: "\u00b0C",
      y2label: "locked", series: { Locked: { axis: "y2", stepPlot: true } },
      axes: {
        x: { axisLabelWidth: 72, axisLabelFormatter: (d) => d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit" }) },
        y2: { valueRange: [-0.1, 1.1], ticker: () => [{ v: 0, label: "0" }, { v: 1, label: "1" }] },
      }, colors: ["#c46210", "#1c7a32"],
    });
    // dygraphs adds a hidden, unlabelled box for a rolling average these plots never show.
    for (const roller of document.querySelectorAll("#plots .dygraph-roller")) roller.remove();
  }
  const sweepRows = () => {
    const rows = [];
    for (const [x, mhz] of sweep.running) rows.push([x, mhz, null]);
    for (const [x, mhz] of sweep.last) rows.push([x, null, mhz]);
    rows.sort((a, b) => a[0] - b[0]);
    return rows.length ? rows : [[0, null, null]];
  };
  const redraw = () => {
    if (plotsDirty && plots.sweep) {
      // A timed pass's axis spans the whole pass, so the plot shows how far it has come.
      const shape = sweep.shape;
      const passSeconds = shape && shape.points && shape.dwellMs && !shape.triggered
        ? shape.points * shape.dwellMs / 1000 : null;
      plots.sweep.updateOptions({ file: sweepRows(), dateWindow: passSeconds ? [0, passSeconds] : null });
      const rows = history.map(([ms, t, locked]) => [new Date(ms), t, locked]);
      // At least the last minute is shown, so the time axis reads in seconds of the clock, not
      // in fractions of one.
      const lastMs = history.length ? history[history.length - 1][0] : Date.now();
      const firstMs = history.length ? Math.min(history[0][0], lastMs - 60000) : lastMs - 60000;
      plots.history.updateOptions({
        file: rows.length ? rows : [[new Date(), null, null]], dateWindow: [firstMs, lastMs],
      });
    }
    plotsDirty = false;
    const element = document.getElementById("sweep-plot");
    element.dataset.runningPoints = sweep.running.length;
    element.dataset.lastPoints = sweep.last.length;
    if (sweep.current !== null) element.dataset.currentMhz = sweep.current.mhz;
    requestAnimationFrame(redraw);
  };
  requestAnimationFrame(redraw);

  // The changes come pushed through the event stream; the status is still read now and then
  // for what the stream does not carry, and every 250 ms while the stream is down.
  let streaming = false;
  let pollTimer = null;
  // One reading at a time, and one timer: a poll asked for while one runs follows it at once.
  let polling = false;
  let pollAgain = false;
  const poll = async () => {
    if (polling) {
      pollAgain = true;
      return;
    }
    polling = true;
    clearTimeout(pollTimer);
    try {
      const response = await fetch("/api/unit/" + unit + "/status", { cache: "no-store" });
      if (response.ok) {
        render(await response.json());
      } else {
        show("problem", "Status: " + (await response.text()));
      }
    } catch (error) {
      show("problem", "The server does not answer.");
    }
    polling = false;
    if (pollAgain) {
      pollAgain = false;
      poll();
      return;
    }
    pollTimer = setTimeout(poll, streaming ? 1000 : 250);
  };
  const listen = () => {
    if (typeof EventSource === "undefined") {
      show("stream", "Updated by polling (this browser has no event streams)");
      return;
    }
    const source = new EventSource("/api/events?unit=" + unit);
    source.addEventListener("status", (message) => {
      const first = JSON.parse(message.data);
      if (String(first.unit) !== unit) return;
      sweep.shape = first.sweep;
      render(first.status);
      streaming = true;
      show("stream", "Live");
    });
    source.addEventListener("change", (message) => onChange(JSON.parse(message.data)));
    source.addEventListener("error", () => {
      streaming = false;
      show("stream", "Updated by polling (the event stream is unavailable)");
      if (source.readyState === EventSource.CLOSED) setTimeout(listen, 10000);
      poll();
    });
  };
  listen();
  poll();

  const send = async (what, body) => {
    show("outcome", "Sending\u2026", "quiet");
    show("outcome-detail", "");
    try {
      const response = await fetch("/api/unit/" + unit + "/" + what, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Quor-Token": token },
        body: JSON.stringify(body),
      });
      const type = response.headers.get("Content-Type") || "";
      const answer = type.startsWith("application/json")
        ? await response.json() : { ok: false, errors: [await response.text()] };
      // The refusal in the page's words, the SCPI error beneath it for whoever needs it.
      const words = answer.words || answer.errors.join("; ");
      show("outcome", answer.ok ? "Done." : words, answer.ok ? "quiet" : "problem");
      show("outcome-detail", !answer.ok && answer.words ? answer.errors.join("; ") : "");
      poll();
    } catch (error) {
      show("outcome", "The server does not answer.", "problem");
      show("outcome-detail", "");
    }
  };
  const number = (id) => Number(document.getElementById(id).value);
  const onSubmit = (id, handler) => {
    document.getElementById(id).addEventListener("submit", (event) => {
      event.preventDefault();
      handler();
    });
  };
  onSubmit("frequency-form", () => send("frequency", { mhz: number("frequency-input") }));
  onSubmit("level-form", () => send("level", { dbm: number("level-input") }));
  document.getElementById("output-on").addEventListener("click", () => send("output", { on: true }));
  document.getElementById("output-off").addEventListener("click", () => send("output", { on: false }));
  onSubmit("sweep-form", () => send("sweep/start", {
    startMhz: number("sweep-start"), stopMhz: number("sweep-stop"), stepMhz: number("sweep-step"),
    dwellMs: number("sweep-dwell"), continuous: document.getElementById("sweep-continuous").checked,
  }));
  document.getElementById("sweep-end").addEventListener("click", () => send("sweep/stop", {}));
}
)js";
    // Some numbers for the script above. Step index 111 of a 101-point sweep is 111 % 101 + 1, or
    // step 11; at a pace of 50 ms the 90 steps left show as "4.5 s". A pass first seen at index 40
    // with a 50 ms dwell is drawn from 2.0 s. A poll requested during another sets pollAgain and
    // starts when that one ends, before any timer is set, so two timers never run side by side.
    // Polls follow after 1000 ms while streaming and after 250 ms otherwise; a closed stream is
    // reopened after 10 s.
    return kScript;
}

// Gives the same facts as the home page's table, for programs. The simulated flag stands both on
// the whole answer and on each unit, so a single entry still tells when it is read on its own.
std::string unitsJson(const std::vector<UnitRow>& units, const ServedAt& at) {
    // A default Json is null, so the explicit array makes a server without units answer "units":[]
    // and not "units":null.
    Json list = Json::array();
    for (const UnitRow& unit : units) {
        // The library turns a braced list into an object when each entry is a pair that starts
        // with a string, and into an array otherwise. An entry that breaks this pattern would
        // change the shape of the whole item without a compile error.
        list.push_back({{"number", unit.number},
                        {"model", unit.model},
                        {"serial", unit.serial},
                        {"firmware", unit.firmware},
                        {"present", unit.present},
                        {"simulated", at.simulated},
                        {"description", description(unit, at)},
                        {"resources", resourceStrings(unit, at)}});
    }
    return dump(Json{{"host", at.host},
                     {"machine", at.machine},
                     {"readOnly", at.readOnly},
                     {"simulated", at.simulated},
                     {"units", list}});
}

// Writes one reading of a unit under the keys that the page script's render looks up. Both the
// regular polls and the refresh after a command read this form.
std::string statusJson(const UnitStatus& status) {
    const auto optional = [](const auto& value) -> Json {
        // The test asks whether there is a value, not what it is: an output that is off is written
        // as false and an unknown one as null. The script compares with null to show a dash, so
        // the key has to be present either way; a missing key would be undefined there, pass that
        // comparison and fail at toFixed.
        if (value) return Json(*value);
        return Json(nullptr);
    };
    // Frequencies leave here in Hz and the script divides by 1e6 for display, so 2500000000 shows
    // as "2500.000000 MHz". The mode is compared with "LIST", and any other text reads as a linear
    // sweep. The errors must stay an array even when empty, because the script joins them. Sweep
    // progress on the page comes from the stream's events and not from step and pass.
    return dump(Json{{"number", status.number},
                     {"present", status.present},
                     {"frequencyHz", optional(status.frequencyHz)},
                     {"levelDbm", optional(status.levelDbm)},
                     {"levelControl", status.levelControl},
                     {"output", optional(status.output)},
                     {"yigLocked", optional(status.yigLocked)},
                     {"referenceLocked", optional(status.referenceLocked)},
                     {"temperatureC", optional(status.temperatureC)},
                     {"sweeping", status.sweeping},
                     {"mode", status.mode},
                     {"continuous", status.continuous},
                     {"startHz", optional(status.startHz)},
                     {"stopHz", optional(status.stopHz)},
                     {"step", status.step},
                     {"stepsPerPass", optional(status.stepsPerPass)},
                     {"pass", status.pass},
                     {"errors", status.errors},
                     {"sequence", status.sequence}});
}

// Answers a command. Success is derived from the error list being empty, so a caller cannot report
// both success and errors. On a refusal the page shows the words with the errors in smaller text
// beneath; when the words are empty, it shows the joined errors in their place.
std::string outcomeJson(const std::vector<std::string>& errors, const std::string& words) {
    return dump(Json{{"ok", errors.empty()}, {"words", words}, {"errors", errors}});
}

// Describes the server as one LXI device, with an Interface element for each unit. The identity
// fields come from the caller, while the descriptions and URLs are put together here from the
// server's facts.
std::string identificationXml(const Identification& identity, const std::vector<UnitRow>& units,
                              const ServedAt& at) {
    // escapeHtml's text is XML's too: markup characters as references, and nothing but
    // printable ASCII, so no control byte or broken UTF-8 makes the document ill-formed.
    const auto element = [](const std::string& name, const std::string& text) {
        // Only the text is escaped; the element name goes in as it is and must be a valid XML
        // name, as the fixed names below are.
        return "  <" + name + ">" + escapeHtml(text) + "</" + name + ">\n";
    };
    const std::string site = "http://" + at.host + ":" + std::to_string(at.webPort);
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<LXIDevice xmlns=\"http://www.lxistandard.org/InstrumentIdentification/1.0\">\n";
    xml += element("Manufacturer", identity.manufacturer);
    xml += element("Model", identity.model);
    xml += element("SerialNumber", identity.serial);
    xml += element("FirmwareRevision", identity.firmware);
    std::string served = "Microwave frequency synthesizers served by quor serve " + at.version;
    if (at.simulated) served += " (simulated units)";
    xml += element("ManufacturerDescription", served);
    xml += element("HomepageURL", site + "/");
    xml += element("DriverURL", site + "/");
    xml += element("UserDescription", "Synthesizers on " + at.machine);
    xml += element("IdentificationURL", site + "/lxi/identification");
    // With VXI-11 on, unit 1 lists its inst0 address and the raw socket, while unit 2 lists inst1
    // alone. The title is escaped by hand here because it goes into an attribute and does not pass
    // through element.
    for (const UnitRow& unit : units) {
        xml += "  <Interface InterfaceType=\"LXI\" InterfaceName=\"" + escapeHtml(unitTitle(unit)) +
               "\">\n";
        for (const std::string& resource : resourceStrings(unit, at)) {
            // The raw socket leads to unit 1; the others are reached there only by a command.
            if (unit.number > 1 && resource == rawSocketResource(at)) continue;
            // The two extra spaces indent the line one level deeper, as element already writes two
            // of its own.
            xml += "  " + element("InstrumentAddressString", resource);
        }
        xml += "  </Interface>\n";
    }
    xml += element("Domain", "0");
    xml += element("LXIVersion", "1.5");
    xml += "</LXIDevice>\n";
    return xml;
}

}  // namespace web
