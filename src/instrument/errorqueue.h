#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace instrument {

// SCPI error codes this instrument reports.
namespace error {
inline constexpr int kNone = 0;
inline constexpr int kCommand = -100;
inline constexpr int kSyntax = -102;
inline constexpr int kDataType = -104;
inline constexpr int kParameterNotAllowed = -108;
inline constexpr int kMissingParameter = -109;
inline constexpr int kMnemonicTooLong = -112;
inline constexpr int kUndefinedHeader = -113;
inline constexpr int kHeaderSuffixOutOfRange = -114;
inline constexpr int kNumericData = -120;
inline constexpr int kInvalidSuffix = -131;
inline constexpr int kSuffixNotAllowed = -138;
inline constexpr int kCharacterData = -140;
inline constexpr int kStringData = -150;
inline constexpr int kBlockDataNotAllowed = -168;
inline constexpr int kExpressionNotAllowed = -178;
inline constexpr int kExecution = -200;
inline constexpr int kCommandProtected = -203;
inline constexpr int kTriggerIgnored = -211;
inline constexpr int kInitIgnored = -213;
inline constexpr int kParameter = -220;
inline constexpr int kSettingsConflict = -221;
inline constexpr int kDataOutOfRange = -222;
inline constexpr int kTooMuchData = -223;
inline constexpr int kIllegalParameterValue = -224;
inline constexpr int kDataCorrupt = -230;
inline constexpr int kHardware = -240;
inline constexpr int kHardwareMissing = -241;
inline constexpr int kQueueOverflow = -350;
inline constexpr int kQueryInterrupted = -410;
}  // namespace error

// The standard text of an error code ("Undefined header"); "Error" for a code it does not know.
std::string_view errorText(int code);
// An error as SYSTem:ERRor? answers it: -222,"Data out of range;DETAIL", the detail made fit for
// the quoted string (at most ErrorQueue::kMaxDetail characters, no quote or control character).
std::string errorEntry(int code, std::string_view detail = {});

// The error queue of one instrument: first in, first out. When full, the newest entry is
// replaced by -350 "Queue overflow" and further errors are lost until there is room again.
class ErrorQueue {
  public:
    static constexpr std::size_t kCapacity = 32;
    static constexpr std::size_t kMaxDetail = 200;  // characters of the client's text quoted back

    // The code that went into the queue: `code`, kQueueOverflow when the queue just filled, or
    // kNone when the error was lost.
    int push(int code, std::string_view detail = {});
    // The oldest entry as SYSTem:ERRor? answers it: -113,"Undefined header;FOO", or 0,"No error".
    std::string pop();
    // SYSTem:ERRor:ALL?: every entry, oldest first, separated by commas; the queue is emptied.
    std::string popAll();
    std::size_t count() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    void clear() { m_entries.clear(); }

  private:
    std::deque<std::string> m_entries;
};

}  // namespace instrument
