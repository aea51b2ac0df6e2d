/*
 * Turns the events of discovery and of the command/reply exchange into one text line each and
 * hands them to the writer given at construction. Each event method builds its own text and passes
 * it to line(), which puts the elapsed time and, where there is one, the device path in front and
 * calls the writer under a mutex. Only the header line, written by the constructor, bypasses
 * line(). Device and command text is escaped before it is written, while verdicts and reasons go
 * in as given.
 */
#include "usb/wiretrace.h"

#include <algorithm>

#include "core/printabletext.h"

namespace usb {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// High nibble first, always two digits: 0x0A gives "0A".
std::string hexByte(std::uint8_t byte) {
    return {kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
}

// High byte first, whatever the machine's byte order: 0x04D8 gives "04D8".
std::string hexWord(std::uint16_t word) {
    return hexByte(static_cast<std::uint8_t>(word >> 8)) +
           hexByte(static_cast<std::uint8_t>(word & 0xFF));
}

// Whole digits with a fixed count of decimals, written by hand: the console runs in the user's
// locale, where printf would write a decimal comma.
std::string fixedPoint(long long value, long long scale, int decimals) {
    // The sign is split off first because integer division would lose it: -5 / 1000 is 0, yet the
    // result must read "-0.005".
    const bool negative = value < 0;
    const long long magnitude = negative ? -value : value;
    std::string fraction = std::to_string(magnitude % scale);
    // Restores the leading zeros the remainder lost: 5007 with scale 1000 leaves "7", padded to
    // "007", giving "5.007". The scale must be ten to the power of decimals; a longer remainder
    // would make the unsigned subtraction wrap.
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    return (negative ? "-" : "") + std::to_string(magnitude / scale) + "." + fraction;
}

std::string milliseconds(std::chrono::microseconds time) {
    return fixedPoint(time.count(), 1000, 3);
}

std::string idsText(const std::optional<UsbIds>& ids) {
    if (!ids) return "IDs unknown";
    return hexWord(ids->vendorId) + ":" + hexWord(ids->productId);
}

std::string openErrorText(OpenError error) {
    switch (error) {
        case OpenError::PermissionDenied:
            return "permission denied";
        case OpenError::NotFound:
            return "gone";
        case OpenError::None:
        // Both share the fallback text after the switch, as does a value outside the enumeration.
        case OpenError::Other:
            break;
    }
    return "busy or refused";
}

// The payload's text up to its first NUL, escaped, in quotes.
std::string quotedText(std::span<const std::uint8_t> payload) {
    std::string text;
    for (const std::uint8_t byte : payload) {
        if (byte == 0) break;
        text.push_back(static_cast<char>(byte));
    }
    return "\"" + core::printableText(text) + "\"";
}

std::string limitText(std::chrono::milliseconds limit) {
    return "limit " + std::to_string(limit.count()) + " ms";
}

// UTC as "2024-05-01 12:34:56 UTC".
std::string wallClockText() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    // What is left after taking off whole days is the time of day; floor rounds downwards, so it
    // is never negative.
    const auto day = floor<days>(now);
    const year_month_day date(day);
    const hh_mm_ss time(now - day);
    auto two = [](long long n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    return std::to_string(static_cast<int>(date.year())) + "-" +
           two(static_cast<unsigned>(date.month())) + "-" + two(static_cast<unsigned>(date.day())) +
           " " + two(time.hours().count()) + ":" + two(time.minutes().count()) + ":" +
           two(time.seconds().count()) + " UTC";
}

}  // namespace

// Elapsed times come from the given clock, while the header's date comes from the system clock, so
// the two are tied together only by being read here at nearly the same moment.
WireTrace::WireTrace(LineWriter writer, core::Clock& clock, std::string_view title)
    : m_writer(std::move(writer)), m_clock(clock), m_start(clock.now()) {
    m_writer(core::printableText(title) + " wire trace, started " + wallClockText() +
             "; times in ms since then");
}

// Trailing zeros are counted instead of printed, which keeps padded reports short: 3F 41 00 00
// becomes "3F 41 +2 zero bytes". Zeros between other bytes stay visible, a report of 64 zeros
// gives just "+64 zero bytes", and an empty one gives an empty string.
std::string WireTrace::hex(std::span<const std::uint8_t> bytes) {
    std::size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == 0) --end;
    std::string text;
    for (std::size_t i = 0; i < end; ++i) {
        if (i > 0) text += ' ';
        text += hexByte(bytes[i]);
    }
    if (end < bytes.size()) {
        if (end > 0) text += ' ';
        text += "+" + std::to_string(bytes.size() - end) + " zero bytes";
    }
    return text;
}

// Escapes the path but not the text, so callers must escape foreign strings themselves.
void WireTrace::line(std::string_view path, std::string_view text) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(m_clock.now() - m_start);
    std::string stamp = milliseconds(elapsed);
    // Right-aligns the time in ten columns, so 12345 microseconds becomes "12.345" behind four
    // spaces; a longer stamp is kept whole.
    if (stamp.size() < 10) stamp.insert(0, 10 - stamp.size(), ' ');
    std::string out = stamp + "  ";
    if (!path.empty()) out += core::printableText(path) + "  ";
    out += text;
    // Held only for the writer call, so lines from several threads cannot mix.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_writer(out);
}

void WireTrace::discoveryStarted() {
    line({}, "discovery");
}

void WireTrace::openFailed(std::string_view path, const std::optional<UsbIds>& ids,
                           OpenError error) {
    line(path, idsText(ids) + " not opened: " + openErrorText(error));
}

void WireTrace::interfaceFound(std::string_view path, const std::optional<UsbIds>& ids,
                               std::string_view productName, std::string_view verdict) {
    line(path,
         idsText(ids) + " \"" + core::printableText(productName) + "\" " + std::string(verdict));
}

void WireTrace::unitBusy(std::string_view path, std::string_view holder) {
    line(path, "in use by " + core::printableText(holder));
}

void WireTrace::discoveryDone(int units, std::chrono::milliseconds replyLimit) {
    line({}, "discovery done: " + std::to_string(units) + (units == 1 ? " unit" : " units") +
                 " kept; reply " + limitText(replyLimit));
}

void WireTrace::notSent(std::string_view path, std::string_view command, std::string_view reason) {
    line(path, "command \"" + core::printableText(command) + "\" not sent: " + std::string(reason));
}

// The wording points back at the preceding line, so this belongs directly after the trace of the
// read that fetched the reply.
void WireTrace::lateReplyDrained(std::string_view path) {
    line(path, "that was a late reply to an earlier command: thrown away");
}

void WireTrace::shortLimit(std::string_view path, std::chrono::microseconds limit) {
    line(path, "short reply limit " + milliseconds(limit) + " ms: the unit missed a recent reply");
}

void WireTrace::wrote(std::string_view path, std::span<const std::uint8_t> report,
                      WriteStatus status, std::chrono::milliseconds limit) {
    std::string text = "write " + hex(report);
    // The hex shows the whole report, but the quoted text skips the first byte, the report ID,
    // which is not part of the command.
    if (report.size() > 1) text += " " + quotedText(report.subspan(1));
    switch (status) {
        case WriteStatus::Ok:
            break;
        case WriteStatus::Stuck:
            text += ": stuck, not returned within " + std::to_string(limit.count()) + " ms";
            break;
        case WriteStatus::Failed:
            text += ": failed";
            break;
    }
    line(path, text);
}

void WireTrace::read(std::string_view path, std::span<const std::uint8_t> buffer,
                     const ReadResult& result, std::chrono::milliseconds limit,
                     std::chrono::microseconds waited) {
    const std::string after = " after " + milliseconds(waited) + " ms (" + limitText(limit) + ")";
    switch (result.status) {
        case ReadStatus::Ok: {
            // A negative count becomes 0 and one beyond the buffer is cut to its size, since
            // first() must not be asked for more than the span holds.
            const auto stored = static_cast<std::size_t>(std::max(result.bytes, 0));
            const auto payload = buffer.first(std::min(buffer.size(), stored));
            line(path, "read " + std::to_string(payload.size()) + " bytes" + after + ": " +
                           hex(payload) + " " + quotedText(payload));
            return;
        }
        case ReadStatus::Timeout:
            // A read with a zero limit merely polls for waiting reports; finding none is normal
            // and leaves no line.
            if (limit.count() > 0) line(path, "read: time-out" + after);
            return;
        case ReadStatus::Failed:
            line(path, "read failed" + after + ": the device is gone");
            return;
    }
}

}  // namespace usb
