/*
 * Decides what one parsed HTTP request may ask for, before a unit is touched. checkRequest takes
 * the Host field first, then the path, then the method, and for a change the token, the Origin,
 * the content type and last the JSON body; the first test that fails gives the refusal. What
 * passes comes out as a route, with the numbers of a change already read into its action. No state
 * is kept between calls: the site's address, port, names and token come in with each one.
 */
#include "web/webrequest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "web/chartlibrary.h"

namespace web {

namespace {

using Json = nlohmann::json;

// Tied to the three-digit limit in unitNumber: raising it above 999 needs that length test widened
// too.
constexpr int kMostUnits = 999;
// Beyond any unit's range, and short enough to write as a command.
constexpr double kLargestNumber = 1e9;

// The cast to unsigned char matters: std::tolower is undefined for negative values, and a Host
// field may hold bytes above 127.
std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// substr shortens its count to what is there, so a text shorter than the prefix compares unequal
// instead of reading past its end.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "12" of "/unit/12" and "/api/unit/12/...": 1 to kMostUnits, digits only.
std::optional<int> unitNumber(std::string_view digits) {
    int number = 0;
    // A leading zero is refused, so each unit has one spelling: "12" is taken, "012" and "0" are
    // not.
    if (digits.empty() || digits.size() > 3 || digits[0] == '0') return std::nullopt;
    // from_chars stops at the first character that does not fit, so "1a" gives 1 with `end` after
    // the "1" and fails the end test. "-5" is read whole, and it is the lower bound that refuses
    // it.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size() || number < 1 ||
        number > kMostUnits)
        return std::nullopt;
    return number;
}

// Gives nothing for a missing field, a field of another type or a number beyond 1e9 either way. A
// number written as a string, such as "12", is not converted.
std::optional<double> finiteNumber(const Json& body, const char* name) {
    const auto it = body.find(name);
    if (it == body.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value) || std::fabs(value) > kLargestNumber) return std::nullopt;
    return value;
}

// Takes JSON true or false; 1 or "true" counts as missing.
std::optional<bool> flag(const Json& body, const char* name) {
    const auto it = body.find(name);
    if (it == body.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// The action of "/api/unit/N/<name>" with its JSON body, or the refusal.
std::variant<WebAction, HttpResponse> readAction(std::string_view name, const std::string& body) {
    // With exceptions turned off, bad JSON comes back as a discarded value. An empty body is
    // discarded too, so even "sweep/stop", which reads no field, needs at least {}.
    const Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return refusal(400, "the body is not a JSON object");
    WebAction action;
    const auto missing = [](const char* what) {
        return refusal(400, std::string("the body needs ") + what);
    };
    if (name == "frequency") {
        action.kind = WebAction::Kind::Frequency;
        const auto mhz = finiteNumber(json, "mhz");
        if (!mhz) return missing("\"mhz\", a number");
        action.value = *mhz;
    } else if (name == "level") {
        action.kind = WebAction::Kind::Level;
        const auto dbm = finiteNumber(json, "dbm");
        if (!dbm) return missing("\"dbm\", a number");
        action.value = *dbm;
    } else if (name == "output") {
        action.kind = WebAction::Kind::Output;
        const auto on = flag(json, "on");
        if (!on) return missing("\"on\", true or false");
        action.on = *on;
    } else if (name == "sweep/start") {
        action.kind = WebAction::Kind::SweepStart;
        const auto start = finiteNumber(json, "startMhz");
        const auto stop = finiteNumber(json, "stopMhz");
        const auto step = finiteNumber(json, "stepMhz");
        const auto dwell = finiteNumber(json, "dwellMs");
        const auto continuous = flag(json, "continuous");
        // There are no defaults: all five fields must be there. The test is whether `continuous`
        // was given, so false passes.
        if (!start || !stop || !step || !dwell || !continuous)
            return missing(
                "\"startMhz\", \"stopMhz\", \"stepMhz\", \"dwellMs\" and \"continuous\"");
        action.startMhz = *start;
        action.stopMhz = *stop;
        action.stepMhz = *step;
        action.dwellMs = *dwell;
        action.continuous = *continuous;
    } else {
        // Reached for "sweep/stop" because isPostPath has let through just the five names. A name
        // added there without a branch here would stop the sweep.
        action.kind = WebAction::Kind::SweepStop;
    }
    return action;
}

// "http://" and the Host the request named, which names the site.
bool fromOwnOrigin(const std::string& origin, const std::string& host, const WebSite& site) {
    return startsWith(origin, "http://") && hostNamesSite(origin.substr(7), site) &&
           lowerCase(origin.substr(7)) == lowerCase(host);
}

bool isPostPath(std::string_view rest) {
    return rest == "frequency" || rest == "level" || rest == "output" || rest == "sweep/start" ||
           rest == "sweep/stop";
}

}  // namespace

HttpResponse refusal(int status, const std::string& reason) {
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = reason + "\n";
    return response;
}

bool sameToken(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // Differences are gathered over the whole length; returning at the first one would let the
    // time taken tell how many leading characters were right.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// "Bench-PC" gives "bench-pc" and "bench-pc.local", while "bench.local" gives itself alone. Lower
// case is required, since hostNamesSite compares these names as they are stored.
std::vector<std::string> ownNamesOf(const std::string& hostName, bool servedBeyondLoopback) {
    const std::string name = lowerCase(hostName);
    if (!servedBeyondLoopback || name.empty() || name == "localhost") return {};
    std::vector<std::string> names = {name};
    if (!name.ends_with(".local")) names.push_back(name + ".local");
    return names;
}

bool hostNamesSite(const std::string& host, const WebSite& site) {
    std::string name = host;
    std::string port;
    // An IPv6 address has colons of its own, so its port is looked for after the bracket:
    // "[::1]:8080" gives name "::1" and port "8080".
    if (!name.empty() && name.front() == '[') {
        const std::size_t close = name.find(']');
        if (close == std::string::npos) return false;
        const std::string rest = name.substr(close + 1);
        name = name.substr(1, close - 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port = rest.substr(1);
        }
    } else if (const std::size_t colon = name.find(':'); colon != std::string::npos) {
        port = name.substr(colon + 1);
        name = name.substr(0, colon);
    }
    // Without a port the browser means 80.
    if (port.empty() ? site.port != 80 : port != std::to_string(site.port)) return false;
    name = lowerCase(name);
    return name == lowerCase(site.localAddress) || (site.loopback && name == "localhost") ||
           std::find(site.ownNames.begin(), site.ownNames.end(), name) != site.ownNames.end();
}

std::variant<WebRoute, HttpResponse> checkRequest(const HttpRequest& request, const WebSite& site) {
    // Tested before the path, so a request that names another host learns nothing about which
    // paths exist.
    if (request.hostFields != 1 || !hostNamesSite(request.host, site)) {
        return refusal(421, "this server answers requests for its own address only");
    }
    std::string_view path = request.target;
    if (const std::size_t query = path.find('?'); query != std::string_view::npos)
        path = path.substr(0, query);

    WebRoute route;
    bool post = false;
    if (path == "/") {
        route.kind = WebRoute::Kind::Home;
    } else if (path == "/style.css") {
        route.kind = WebRoute::Kind::Style;
    } else if (path == "/page.js") {
        route.kind = WebRoute::Kind::Script;
    } else if (path == kChartLibraryPath) {
        route.kind = WebRoute::Kind::ChartLibrary;
    } else if (path == "/api/units") {
        route.kind = WebRoute::Kind::Units;
    } else if (path == "/api/events") {
        route.kind = WebRoute::Kind::Events;
        // "?unit=N": one unit's events only (a unit's page); none: every unit's.
        const std::string_view query = std::string_view(request.target).substr(path.size());
        // `path` has lost its query, so what follows its length in the target is the query with
        // its "?": "/api/events?unit=3" leaves "?unit=3", and 6 characters on stands "3". A bare
        // "?" is not empty and gets 404.
        if (!query.empty()) {
            const auto number =
                startsWith(query, "?unit=") ? unitNumber(query.substr(6)) : std::optional<int>();
            if (!number) return refusal(404, "no such page");
            route.unit = *number;
        }
    } else if (path == "/lxi/identification") {
        route.kind = WebRoute::Kind::Identification;
    } else if (startsWith(path, "/unit/")) {
        const auto number = unitNumber(path.substr(6));
        if (!number) return refusal(404, "no such page");
        route.kind = WebRoute::Kind::Unit;
        route.unit = *number;
    } else if (startsWith(path, "/api/unit/")) {
        // "/api/unit/12/sweep/start" leaves "12/sweep/start"; the first slash ends the number, and
        // "sweep/start" stays whole.
        const std::string_view rest = path.substr(10);
        const std::size_t slash = rest.find('/');
        const auto number = unitNumber(rest.substr(0, slash));
        if (!number || slash == std::string_view::npos) return refusal(404, "no such page");
        route.unit = *number;
        const std::string_view what = rest.substr(slash + 1);
        if (what == "status") {
            route.kind = WebRoute::Kind::Status;
        } else if (isPostPath(what)) {
            route.kind = WebRoute::Kind::Action;
            post = true;
        } else {
            return refusal(404, "no such page");
        }
    } else {
        return refusal(404, "no such page");
    }

    if (!post) {
        // A page of another site may open an EventSource here (the browser would hide the
        // answer from it anyway); the stream is refused to it outright.
        if (route.kind == WebRoute::Kind::Events && request.origin &&
            !fromOwnOrigin(*request.origin, request.host, site)) {
            return refusal(403, "the event stream is given only to this server's own pages");
        }
        if (request.method == "HEAD") {
            route.headOnly = true;
        } else if (request.method != "GET") {
            HttpResponse refused = refusal(405, "this page is read with GET");
            refused.fields.emplace_back("Allow", "GET, HEAD");
            return refused;
        }
        return route;
    }
    if (request.method != "POST") {
        HttpResponse refused = refusal(405, "a change is asked for with POST");
        refused.fields.emplace_back("Allow", "POST");
        return refused;
    }
    // A page of another site may send a POST here, but without the token, which only this
    // site's pages carry, and with its own origin.
    if (!request.token || site.token.empty() || !sameToken(*request.token, site.token)) {
        // An empty site token admits nobody; otherwise an empty header value would equal it.
        return refusal(403, "a change needs the page's token");
    }
    if (request.origin && !fromOwnOrigin(*request.origin, request.host, site)) {
        return refusal(403, "a change is taken only from this server's own pages");
    }
    // Parameters are cut off, so "application/json; charset=utf-8" passes. A plain HTML form
    // cannot send this type.
    const std::string type =
        lowerCase(request.contentType.substr(0, request.contentType.find(';')));
    if (type != "application/json") return refusal(415, "a change is sent as application/json");
    // "/api/unit/" is 10 characters long, so the search starts at the number and finds the slash
    // after it: in "/api/unit/12/level" that is index 12, leaving "level".
    const std::string_view what = path.substr(path.find('/', 10) + 1);
    auto action = readAction(what, request.body);
    if (auto* refused = std::get_if<HttpResponse>(&action)) return std::move(*refused);
    route.action = std::get<WebAction>(action);
    return route;
}

}  // namespace web
