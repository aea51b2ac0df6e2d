#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace usb {

// How commands and replies become reports, and reports text: the one rule, for the whole program.
//
// Unit text (commands, replies, product strings, serial numbers) is Latin-1, one char per byte:
// a command's byte on the wire is its character's code (typed "Lé" goes out as 4C E9), and each
// reply byte reads as the character with that code. Nothing is converted on the way; the window
// converts at its widgets, and file names and messages take unit text through
// unit::utf8FromUnitText (unit/unittext.h).

enum class ExchangeResult {
    Performed,  // a report was written and a reply report read
    Skipped,    // nothing attempted: no unit, report lengths never known, or (in the window) the
                // USB interface not chosen
    NoAnswer,   // no reply within the time limit, or nothing written because an earlier reply
                // may still come; the reply bytes are zeros
    Failed,     // the write or the read failed (unit gone, write stuck); the reply bytes are zeros
};

// When a command's report was handed to the device and when its reply report came back, read
// by the steady clock and the wall clock at the calls themselves: what a step log reports.
struct WireInstants {
    std::chrono::steady_clock::time_point written;
    std::chrono::system_clock::time_point writtenWall;
    std::chrono::steady_clock::time_point read;
    std::chrono::system_clock::time_point readWall;
};

// One command's outcome and its reply.
struct Reply {
    ExchangeResult result = ExchangeResult::Skipped;
    // The input report after its report ID: what the unit sent, zeros when nothing came (NoAnswer,
    // Failed), empty when the exchange was skipped.
    std::vector<std::uint8_t> bytes;
    // The visible text: the bytes up to the first zero byte, each as the character with its code.
    std::string text;
    // Set when a reply was read (Performed).
    std::optional<WireInstants> wire = std::nullopt;

    bool answered() const { return result == ExchangeResult::Performed; }
};

// A reply of that result carrying those bytes, with its visible text.
Reply makeReply(ExchangeResult result, std::vector<std::uint8_t> bytes);

// Every byte as the character with its code, zero bytes included.
std::string unitChars(std::span<const std::uint8_t> bytes);

// The visible text of reply bytes: up to, and not including, the first zero byte.
std::string visibleText(std::span<const std::uint8_t> bytes);

// The output report of `length` bytes for a command: the report ID 0, then the command's bytes as
// they are, at most 64 of them and at most length - 1, then zeros.
std::vector<std::uint8_t> commandReport(std::string_view command, std::size_t length);

}  // namespace usb
