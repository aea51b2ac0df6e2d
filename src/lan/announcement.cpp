#include "lan/announcement.h"

namespace lan {

namespace {

constexpr std::size_t kMaxSerialBytes = 24;

// A Latin-1 character as UTF-8; empty for a control character (C0, DEL, C1).
std::string utf8Of(unsigned char c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return {};
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
}

void trimSpaces(std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(0, first);
    text.erase(text.find_last_not_of(' ') + 1);
}

// The model's family word, as *IDN? names the maker: "QUOR" of "QUOR-2-20".
std::string_view familyOf(std::string_view model) {
    return model.substr(0, model.find('-'));
}

std::string item(std::string_view key, std::string_view unitText) {
    const std::size_t room = kMaxTxtItemBytes - key.size() - 1;
    return std::string(key) + "=" + announcedText(unitText, room);
}

}  // namespace

std::string announcedText(std::string_view unitText, std::size_t maxBytes) {
    std::string text;
    for (const char c : unitText) {
        const std::string character = utf8Of(static_cast<unsigned char>(c));
        // Whole characters only: one that does not fit ends the text.
        if (text.size() + character.size() > maxBytes) break;
        text += character;
    }
    trimSpaces(text);
    return text;
}

std::string instanceName(const instrument::UnitIdentity& unit) {
    std::string serial = announcedText(unit.serial, kMaxSerialBytes);
    if (serial.empty()) serial = "unit " + std::to_string(unit.number);
    std::string model = announcedText(unit.model, kMaxInstanceBytes - serial.size() - 1);
    if (model.empty()) return serial;
    return model + " " + serial;
}

std::vector<std::string> txtRecord(const instrument::UnitIdentity& unit) {
    return {
        "txtvers=1",
        item("Manufacturer", familyOf(unit.model)),
        item("Model", unit.model),
        item("SerialNumber", unit.serial),
        item("FirmwareVersion", unit.firmware),
    };
}

std::vector<UnitAnnouncement> announcementsFor(const std::vector<instrument::UnitIdentity>& units,
                                               const AnnouncedPorts& ports) {
    std::vector<UnitAnnouncement> announced;
    for (const instrument::UnitIdentity& unit : units) {
        if (!unit.present || unit.number != kAnnouncedUnit) continue;
        UnitAnnouncement entry;
        entry.unit = unit.number;
        entry.instance = instanceName(unit);
        entry.txt = txtRecord(unit);
        entry.services.push_back({"_scpi-raw._tcp", ports.raw, {}});
        if (ports.vxi11) entry.services.push_back({"_vxi-11._tcp", *ports.vxi11, {}});
        // LXI's own service names the instrument's web page: announced only when one is served,
        // so no tool sends HTTP to the SCPI socket.
        if (ports.http) {
            entry.services.push_back(
                {"_lxi._tcp", *ports.http, {"path=" + std::string(kIdentificationPath)}});
            entry.services.push_back({"_http._tcp", *ports.http, {"path=/"}});
        }
        announced.push_back(std::move(entry));
    }
    return announced;
}

}  // namespace lan
