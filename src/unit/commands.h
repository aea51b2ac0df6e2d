#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace unit {

// The units keep at most this many characters of a command; a longer one is cut.
inline constexpr std::size_t kMaxCommandLength = 16;

// "F" and the frequency in plain form: 2000 gives "F2000", 4500.1 gives "F4500.1". The fraction
// is rounded so the command fits kMaxCommandLength (12345.1234567891 gives "F12345.123456789",
// far below any unit's resolution). Empty when the whole megahertz alone do not fit (1e20), as a
// cut command would set another frequency.
std::string frequencyCommand(double mhz);
// "L" and the level in plain form: -5.5 gives "L-5.5". Not limited to kMaxCommandLength.
std::string levelCommand(double dbm);
// The level command in at most kMaxCommandLength characters: the fraction rounded to what fits,
// far below any unit's resolution, as frequencyCommand does ("L-5.5"); empty when the
// whole decibels alone do not fit.
std::string fittedLevelCommand(double dbm);
// "POWERON" or "POWEROFF".
std::string outputCommand(bool on);
// "MS" or "MR" and the memory number: 7 gives "MS7", "MR7".
std::string memoryStoreCommand(int memory);
std::string memoryRecallCommand(int memory);
// "F" and a frequency field's text with blanks removed at both ends, unchanged.
std::string frequencyCommandFromField(std::string_view fieldText);
// The location number in at least four digits: 17 gives "0017".
std::string locationText(int location);
// "R" and the location text: 17 gives "R0017".
std::string readLocationCommand(int location);

// What a command sets on a unit that takes it: the frequency ("F2000"), the level ("L-5.5") or
// the output ("POWERON"), read as a unit reads it (its first kMaxCommandLength characters, in
// either case, blanks around the number allowed); nullopt for any other command, and for one
// whose argument is not a number. Whether the unit took it is its reply's business (isRefusal).
struct CommandSetting {
    enum class Kind { Frequency, Level, Output };
    Kind kind = Kind::Frequency;
    double value = 0.0;  // MHz, dBm, or 1 on and 0 off
};
std::optional<CommandSetting> settingOf(std::string_view command);
// Whether a command may change the frequency, the level or the output without saying to what:
// a memory recall ("MR7"), the factory preset ("SP"), a soft reset ("SR").
bool unsettlesSettings(std::string_view command);

// The reply up to, and not including, its first NUL character.
std::string visibleReply(std::string_view reply);
// The first n characters of the reply (fewer when it is shorter), NULs included.
std::string firstChars(std::string_view reply, std::size_t n);
// Characters 7 and 8 of the status reply (D1 then D0); shorter when the reply is.
std::string statusBits(std::string_view reply);
// The visible reply with leading and trailing spaces removed.
std::string trimmedReply(std::string_view reply);
// The unit's answer to a command it did not take: "ERR" (blanks around it allowed).
bool isRefusal(std::string_view reply);

inline constexpr std::string_view kExtXtal = "ExtXtal";
inline constexpr std::string_view kYes = "Yes";

// The unit's command reference list, 28 rows, as the Commands window shows it.
extern const std::array<std::string_view, 28> kCommandReference;

}  // namespace unit
