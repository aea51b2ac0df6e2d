#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instrument/linkthread.h"

namespace lan {

// One DNS-SD service of a unit: its type ("_scpi-raw._tcp"), the port it points at, and the TXT
// items of its own, announced after the unit's ("path=/lxi/identification").
struct ServiceRecord {
    std::string type;
    std::uint16_t port = 0;
    std::vector<std::string> txt;
    bool operator==(const ServiceRecord&) const = default;
};

// What the network is told of the unit a server leads its clients to: an instance name that
// tells it from every other unit, its TXT record (the identity LAN instrument tools show) and
// the server's services.
struct UnitAnnouncement {
    int unit = 0;  // the server's unit number
    std::string instance;
    std::vector<std::string> txt;  // "key=value" items
    std::vector<ServiceRecord> services;
    bool operator==(const UnitAnnouncement&) const = default;
};

// Where the units' faces listen. Each face that is not served is not announced.
struct AnnouncedPorts {
    std::uint16_t raw = 0;               // the raw SCPI socket
    std::optional<std::uint16_t> vxi11;  // 111 when the core channel is told to the portmapper
    std::optional<std::uint16_t> http;   // the web page, when one is served
};

// The portmapper's port, where every VXI-11 client asks for the core channel: what VXI-11's
// service record points at.
inline constexpr std::uint16_t kPortmapperPort = 111;

// A DNS label is at most 63 bytes, a TXT item at most 255.
inline constexpr std::size_t kMaxInstanceBytes = 63;
inline constexpr std::size_t kMaxTxtItemBytes = 255;

// A unit's text (Latin-1, one byte a character, anything a unit cares to send) as announced
// text: UTF-8, no control characters, spaces at either end trimmed, at most `maxBytes` bytes cut
// where a character ends.
std::string announcedText(std::string_view unitText, std::size_t maxBytes);

// "<model> <serial>", or "<model> unit <N>" for a unit without a serial number; at most one
// DNS label. The serial is kept whole up to 24 bytes, the model takes what is left.
std::string instanceName(const instrument::UnitIdentity& unit);

// Where the web face serves its LXI identification document, the `_lxi._tcp` record's "path".
inline constexpr std::string_view kIdentificationPath = "/lxi/identification";

// The TXT items LAN instrument tools read: txtvers, Manufacturer (the model's family word, as
// *IDN? gives it), Model, SerialNumber, FirmwareVersion; each at most kMaxTxtItemBytes.
std::vector<std::string> txtRecord(const instrument::UnitIdentity& unit);

// The unit whose name the server is announced under: the one every announced service leads a
// client to, unit 1 (a new raw-socket connection's unit, VXI-11's inst0; the web page's home
// lists them all). A tool that follows an announcement sends no INSTrument selection, so an
// instance per unit would drive unit 1 under another unit's name.
inline constexpr int kAnnouncedUnit = 1;

// What the server is announced as while kAnnouncedUnit is present: one instance, that unit's;
// none while it is gone.
std::vector<UnitAnnouncement> announcementsFor(const std::vector<instrument::UnitIdentity>& units,
                                               const AnnouncedPorts& ports);

}  // namespace lan
