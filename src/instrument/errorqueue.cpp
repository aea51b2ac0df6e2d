/*
 * Turns error codes into quoted response entries and keeps them in a bounded first-in, first-out
 * queue. push formats an entry at once through errorEntry, which looks up the fixed text and
 * cleans the detail, so the deque holds finished strings and reading them only moves them out. The
 * last slot is kept for the overflow entry. The queue takes no lock itself, so calls on one queue
 * must not overlap.
 */
#include "instrument/errorqueue.h"

#include <array>
#include <utility>

namespace instrument {

namespace {

constexpr std::array<std::pair<int, std::string_view>, 30> kTexts{{
    {error::kNone, "No error"},
    {error::kCommand, "Command error"},
    {error::kSyntax, "Syntax error"},
    {error::kDataType, "Data type error"},
    {error::kParameterNotAllowed, "Parameter not allowed"},
    {error::kMissingParameter, "Missing parameter"},
    {error::kMnemonicTooLong, "Program mnemonic too long"},
    {error::kUndefinedHeader, "Undefined header"},
    {error::kHeaderSuffixOutOfRange, "Header suffix out of range"},
    {error::kNumericData, "Numeric data error"},
    {error::kInvalidSuffix, "Invalid suffix"},
    {error::kSuffixNotAllowed, "Suffix not allowed"},
    {error::kCharacterData, "Character data error"},
    {error::kStringData, "String data error"},
    {error::kBlockDataNotAllowed, "Block data not allowed"},
    {error::kExpressionNotAllowed, "Expression data not allowed"},
    {error::kExecution, "Execution error"},
    {error::kCommandProtected, "Command protected"},
    {error::kTriggerIgnored, "Trigger ignored"},
    {error::kInitIgnored, "Init ignored"},
    {error::kParameter, "Parameter error"},
    {error::kSettingsConflict, "Settings conflict"},
    {error::kDataOutOfRange, "Data out of range"},
    {error::kTooMuchData, "Too much data"},
    {error::kIllegalParameterValue, "Illegal parameter value"},
    {error::kDataCorrupt, "Data corrupt or stale"},
    {error::kHardware, "Hardware error"},
    {error::kHardwareMissing, "Hardware missing"},
    {error::kQueueOverflow, "Queue overflow"},
    {error::kQueryInterrupted, "Query INTERRUPTED"},
}};

// The detail goes back to the client inside a quoted string: no quote may end it early and no
// control character may break the response line.
std::string quotable(std::string_view detail) {
    std::string text;
    for (char c : detail.substr(0, ErrorQueue::kMaxDetail)) {
        // Plain char may be signed, where a byte such as 0xC3 is negative and would pass as a
        // control character below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') {
            text += "''";
        } else if (byte < 0x20 || byte == 0x7F) {
            text += ' ';
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

std::string errorEntry(int code, std::string_view detail) {
    std::string text = std::to_string(code);
    text.append(",\"").append(errorText(code));
    // Without a detail the semicolon goes too: -113,"Undefined header".
    if (!detail.empty()) text.append(";").append(quotable(detail));
    text.push_back('"');
    return text;
}

std::string_view errorText(int code) {
    for (const auto& [known, text] : kTexts) {
        if (known == code) return text;
    }
    return "Error";
}

int ErrorQueue::push(int code, std::string_view detail) {
    if (m_entries.size() >= kCapacity) return error::kNone;  // the overflow entry is at the end
    // With a capacity of 32, 31 errors are stored as given and the 32nd becomes the overflow
    // entry, its code and detail dropped. After one pop from a full queue the next push adds
    // another overflow entry; two must go before an error fits again.
    if (m_entries.size() == kCapacity - 1) {
        m_entries.push_back(errorEntry(error::kQueueOverflow, {}));
        return error::kQueueOverflow;
    }
    m_entries.push_back(errorEntry(code, detail));
    return code;
}

std::string ErrorQueue::pop() {
    if (m_entries.empty()) return errorEntry(error::kNone, {});
    std::string oldest = std::move(m_entries.front());
    m_entries.pop_front();
    return oldest;
}

std::string ErrorQueue::popAll() {
    if (m_entries.empty()) return errorEntry(error::kNone, {});
    std::string all;
    while (!m_entries.empty()) {
        // An entry has at least its code and quotes, so an empty string here means the first
        // entry, which takes no comma.
        if (!all.empty()) all.push_back(',');
        all += pop();
    }
    return all;
}

}  // namespace instrument
