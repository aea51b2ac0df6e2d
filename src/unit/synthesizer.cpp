/*
 * Builds a command for each reading or setting, sends it through one private exchange step that
 * keeps the reply, and turns the reply into text, a number, a state or nothing. The free functions
 * hold the reading rules and exchange nothing, so replies fetched elsewhere are judged alike. Each
 * pass through that step replaces the kept reply, so after a reading of several locations
 * lastReply() tells only of the last one. report() uses the exchanger directly and leaves the kept
 * reply as it was.
 */
#include "unit/synthesizer.h"

#include "unit/commands.h"
#include "unit/numbers.h"

namespace unit {

std::string readCommand(Location location) {
    return readLocationCommand(static_cast<int>(location));
}

std::optional<FrequencyRange> frequencyRangeFrom(std::string_view fminReply,
                                                 std::string_view fmaxReply) {
    const auto fmin = strictNumber(fminReply);
    const auto fmax = strictNumber(fmaxReply);
    // Equal ends pass; 3000 and 2000 give nothing, as does one unreadable end.
    if (!fmin || !fmax || *fmin > *fmax) return std::nullopt;
    return FrequencyRange{*fmin, *fmax};
}

bool levelOptionFrom(std::string_view reply) {
    return firstChars(reply, kYes.size()) == kYes;
}

std::optional<bool> outputStateFrom(std::string_view reply) {
    std::string word = trimmedReply(reply);
    for (char& c : word) {
        // Folds ASCII letters only, whatever the locale: "On" becomes "ON".
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (word == "ON") return true;
    if (word == "OFF") return false;
    return std::nullopt;
}

usb::Reply& Synthesizer::exchange(std::string_view command) {
    // The returned reference is to the kept reply, so the next exchange changes it; the readings
    // copy the text out.
    m_last = m_unit.exchange(command);
    return m_last;
}

std::string Synthesizer::read(Location location) {
    return exchange(readCommand(location)).text;
}

std::string Synthesizer::readNumbered(int n) {
    return exchange(readLocationCommand(n)).text;
}

Identity Synthesizer::identity() {
    Identity id;
    id.model = read(Location::Model);
    id.serial = read(Location::Serial);
    id.firmware = read(Location::Firmware);
    return id;
}

std::optional<FrequencyRange> Synthesizer::frequencyRange() {
    // Named locals fix the order: as two arguments of one call, the reads could run in either
    // order.
    const std::string low = read(Location::Fmin);
    const std::string high = read(Location::Fmax);
    return frequencyRangeFrom(low, high);
}

bool Synthesizer::hasLevelOption() {
    return levelOptionFrom(read(Location::LevelOption));
}

LevelRange Synthesizer::levelRange() {
    LevelRange range;
    range.lmax = strictNumber(read(Location::Lmax));
    range.lmin = strictNumber(read(Location::Lmin));
    return range;
}

ReferenceMode Synthesizer::reference() {
    // "ExtXtal" is exactly 7 characters long, so the cut keeps it whole and drops what follows.
    return referenceModeFromText(visibleReply(firstChars(read(Location::Reference), 7)));
}

std::optional<double> Synthesizer::frequency() {
    return strictNumber(read(Location::Frequency));
}

std::optional<double> Synthesizer::level() {
    return strictNumber(read(Location::Level));
}

std::optional<bool> Synthesizer::outputOn() {
    return outputStateFrom(read(Location::PowerState));
}

std::optional<StatusByte> Synthesizer::status() {
    return statusByteFromText(exchange("?").text);
}

std::string Synthesizer::temperatureText() {
    return exchange("T").text;
}

std::string Synthesizer::selfTest() {
    return exchange("ST").text;
}

UnitReport Synthesizer::report() {
    return readUnitReport(m_unit);
}

bool Synthesizer::setFrequency(double mhz) {
    const std::string command = frequencyCommand(mhz);
    // A refused frequency leaves lastReply() at the earlier exchange; true means the command went
    // to the exchanger, not that the unit answered.
    if (command.empty()) return false;
    exchange(command);
    return true;
}

bool Synthesizer::setLevel(double dbm) {
    const std::string command = levelCommand(dbm);
    if (command.size() > kMaxCommandLength) return false;
    exchange(command);
    return true;
}

void Synthesizer::setOutput(bool on) {
    exchange(outputCommand(on));
}

usb::Reply Synthesizer::send(std::string_view command) {
    return exchange(command);
}

}  // namespace unit
