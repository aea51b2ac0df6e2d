#include "unit/commands.h"

#include <cctype>

#include "unit/numbers.h"

namespace unit {

std::string frequencyCommand(double mhz) {
    // One character is set aside for the "F". 12345.1234567891 is 16 characters long, so with 15
    // allowed it keeps 9 decimals, and the finished command is exactly 16 long.
    const auto number = plainFormWithin(mhz, kMaxCommandLength - 1);
    // An empty string is the signal for "no command", also for infinities and NaN;
    // SweepRunner::send tests for it and sends nothing.
    return number ? "F" + *number : std::string();
}

std::string levelCommand(double dbm) {
    return "L" + plainForm(dbm);
}

std::string fittedLevelCommand(double dbm) {
    const auto number = plainFormWithin(dbm, kMaxCommandLength - 1);
    return number ? "L" + *number : std::string();
}

std::string outputCommand(bool on) {
    return on ? "POWERON" : "POWEROFF";
}

std::string memoryStoreCommand(int memory) {
    return "MS" + std::to_string(memory);
}

std::string memoryRecallCommand(int memory) {
    return "MR" + std::to_string(memory);
}

std::string frequencyCommandFromField(std::string_view fieldText) {
    const std::size_t first = fieldText.find_first_not_of(' ');
    // A blank field still gives a bare "F", unlike frequencyCommand, whose empty result means
    // there is nothing to send.
    if (first == std::string_view::npos) return "F";
    const std::size_t last = fieldText.find_last_not_of(' ');
    return "F" + std::string(fieldText.substr(first, last - first + 1));
}

std::string locationText(int location) {
    const bool negative = location < 0;
    // Widened before negating, because the lowest int has no positive counterpart in int. The sign
    // is left off so that the zeros go between it and the digits: -5 becomes "-0005".
    std::string digits = std::to_string(negative ? -static_cast<long long>(location) : location);
    // The size test also guards the unsigned subtraction, which would wrap for five digits or
    // more; such numbers stay as they are.
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return negative ? "-" + digits : digits;
}

std::string readLocationCommand(int location) {
    return "R" + locationText(location);
}

namespace {

// A command as the unit reads it: its first kMaxCommandLength characters, in capitals, without
// the blanks around it.
std::string asTheUnitReads(std::string_view command) {
    std::string text(command.substr(0, kMaxCommandLength));
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

bool unsettlesSettings(std::string_view command) {
    const std::string text = asTheUnitReads(command);
    return text.starts_with("MR") || text == "SP" || text == "SR";
}

std::optional<CommandSetting> settingOf(std::string_view command) {
    const std::string text = asTheUnitReads(command);
    if (text.empty()) return std::nullopt;
    if (text == outputCommand(true)) return CommandSetting{CommandSetting::Kind::Output, 1.0};
    if (text == outputCommand(false)) return CommandSetting{CommandSetting::Kind::Output, 0.0};
    const char letter = text.front();
    if (letter != 'F' && letter != 'L') return std::nullopt;
    const auto value = strictNumber(std::string_view(text).substr(1));
    if (!value) return std::nullopt;
    return CommandSetting{
        letter == 'F' ? CommandSetting::Kind::Frequency : CommandSetting::Kind::Level, *value};
}

std::string visibleReply(std::string_view reply) {
    // Without a NUL, find returns npos and substr then takes the whole reply.
    return std::string(reply.substr(0, reply.find('\0')));
}

std::string firstChars(std::string_view reply, std::size_t n) {
    return std::string(reply.substr(0, n));
}

// The status byte comes as eight "0"/"1" characters, D7 first: characters 7 and 8 are D1 and D0.
std::string statusBits(std::string_view reply) {
    // substr throws when its start lies beyond the end, so short replies leave here. "10000010"
    // gives "10", D1 set and D0 clear; a reply of seven characters gives D1 alone.
    if (reply.size() <= 6) return {};
    return std::string(reply.substr(6, 2));
}

std::string trimmedReply(std::string_view reply) {
    // The cut at the NUL has to come before the trimming, or spaces just ahead of the NUL would
    // survive: "  12.5  " followed by a NUL and leftovers gives "12.5".
    const std::string visible = visibleReply(reply);
    const std::size_t first = visible.find_first_not_of(' ');
    // A reply of nothing but spaces ends here; with first at npos, the substr below would throw.
    if (first == std::string::npos) return {};
    const std::size_t last = visible.find_last_not_of(' ');
    return visible.substr(first, last - first + 1);
}

bool isRefusal(std::string_view reply) {
    return trimmedReply(reply) == "ERR";
}

// clang-format off
const std::array<std::string_view, 28> kCommandReference = {
    "QUOR/VELD Synthesizer Commands List:",
    "",
    "Note: All commands sent and received are in ASCII format, and are NOT case sensitive.",
    "      Maximum send / receive buffer = 16 characters.",
    "",
    "Command                                  Description",
    " ? - Report internal status, sends status byte; D0 = 100 MHz Lock, D1 = YIG PLL Lock, D2-D5 Not used, D6 = Self Test Status, D7 = NOVO Lock Status.",
    "       1 = Locked / Pass, 0 = Unlocked / Fail",
    " F - Set output Frequency in MHz; Example: F12345.678900",
    " L - Set output RF Level in dBm; Example: L9.6 or L-5.2 (Level Control Option Required)",
    " MR - Recall a user saved frequency setting from a memory location (MR25), 0-99 are valid #",
    " MS - Save current frequency setting of the unit to a memory location (MS75), 0-99 are valid #",
    " POWEROFF - Turns OFF internal supplies related to +15V input (Low power state), no RF output",
    " POWERON - Turns ON internal supplies related to +15V input, default on power-up or reset = On",
    " R -  Read one internal NOVO Location, 0 to 2047. Returns ASCII chars, 16 Bytes (example: R0, reads location 0, Model # is stored here)",
    " SP - Synthesizer preset to factory settings. Stored NOVO memory (Safe Area) restored; (i.e. SP)",
    " SR - Soft Reset; Reset Micro, clear var. run code from start (Re-Boot); (example: SR). Disconnects USB, click refresh to reconnect",
    " ST - Self Test (example: ST, then read data), Pass/Fail will be returned returned",
    " T -  Read internal temp. Returns ASCII chars, reading in Deg. C; (example: T, then read data)",
    " V1 - Read YIG PLL Voltage, 6.75V = nominal; (example: V1, then read data). Range = 1V to 12V",
    " V2 - Read 100 MHz PLL Voltage, 5.00V = nominal; (example: V2, then read data). Range = 1V to 12V",
    " V3 - Read internal +2.5V power supply voltage, (example: V3, then read data)",
    " V4 - Read internal +3.3V power supply voltage, (example: V4, then read data)",
    " V5 - Read internal +5.0V power supply voltage, (example: V5, then read data)",
    " V6 - Read internal +6.75V power supply voltage, (example: V6, then read data)",
    " V7 - Read internal +12.0V power supply voltage, (example: V7, then read data)",
    " V8 - Read internal +13.5V power supply voltage, (example: V8, then read data)",
    " V9 - Read internal -5.0V power supply voltage, (example: V9, then read data)",
};
// clang-format on

}  // namespace unit
