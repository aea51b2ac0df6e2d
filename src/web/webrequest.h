#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "web/httpmessage.h"

namespace web {

// A change the page asks of a unit, its numbers read and checked for being numbers; the command
// set checks them against the unit as it does a SCPI client's.
struct WebAction {
    enum class Kind { Frequency, Level, Output, SweepStart, SweepStop };
    Kind kind = Kind::Frequency;
    double value = 0.0;  // Frequency: MHz; Level: dBm
    bool on = false;     // Output
    // SweepStart
    double startMhz = 0.0;
    double stopMhz = 0.0;
    double stepMhz = 0.0;
    double dwellMs = 0.0;
    bool continuous = false;
};

// What a request that passed the checks asks for.
struct WebRoute {
    enum class Kind {
        Home,
        Unit,
        Style,
        Script,
        ChartLibrary,
        Units,
        Identification,
        Status,
        Action,
        Events
    };
    Kind kind = Kind::Home;
    int unit = 0;  // Unit, Status, Action, Events (0: every unit): 1-based
    WebAction action;
    bool headOnly = false;
};

// Whom the web face answers: the address a connection reached (its local address, as text) and
// the port, and the token its pages carry.
struct WebSite {
    std::string localAddress;  // "127.0.0.1", "::1", "192.0.2.7"
    bool loopback = true;      // the local address is a loopback address
    std::uint16_t port = 0;
    std::string token;
    // This machine's own names ("bench-pc", "bench-pc.local", lower case), by which its pages
    // may be reached from elsewhere (as announced over mDNS); no other name is taken
    // (`ownNamesOf`: none when the page listens on loopback only).
    std::vector<std::string> ownNames;
};

// Checks a request and finds what it asks for, or the refusal to answer:
// - Host must name the address the connection reached (or "localhost" on loopback, or one of
//   the machine's own names when served beyond loopback) with the port, so a page of another site
//   whose name was made to point here is refused (421);
// - GET and HEAD never change anything; every change is a POST, with the site's token in
//   X-Quor-Token (403 without it), with the site's own Origin when one is sent (403), and a JSON
//   body (415);
// - an unknown path is 404, a method a path does not take 405.
std::variant<WebRoute, HttpResponse> checkRequest(const HttpRequest& request, const WebSite& site);

// "Host" field values that name the site: "127.0.0.1:8080", "[::1]:8080", "localhost:8080".
bool hostNamesSite(const std::string& host, const WebSite& site);

// The machine's own names a site takes in Host: the host name and that name with ".local", lower
// case, when the page is served beyond loopback; none when it listens on loopback only, where
// only a browser on this machine reaches it and a name that any host of the LAN may answer for
// over mDNS would let another site's page rebind to it and read its token.
std::vector<std::string> ownNamesOf(const std::string& hostName, bool servedBeyondLoopback);

// Equal in time that depends on the lengths only.
bool sameToken(const std::string& a, const std::string& b);

// A refusal with a short plain-text reason.
HttpResponse refusal(int status, const std::string& reason);

}  // namespace web
