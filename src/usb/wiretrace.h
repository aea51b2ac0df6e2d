#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "usb/hidplatform.h"

namespace usb {

// What passed between the program and the units, as a user attaches it to a bug report about a
// real unit: a header line naming the program, then one line per event, the milliseconds since
// the trace began first, then the device path and what happened. Discovery says for every
// interface whether it was kept and why not; every report written and read is in hex with what
// the read waited for; skipped exchanges and drained late replies say so.
//
// Bytes from a unit or another program appear only as hex or escaped with core::printableText,
// so nothing a device sends can start a line of its own or act on a terminal. Lines may come from
// more than one thread (the server's unit thread and its network thread).
class WireTrace {
  public:
    // Gets each line without its line feed.
    using LineWriter = std::function<void(std::string_view line)>;

    // title: the program and its version. Writes the header line at once; the milliseconds count
    // from now on the given clock (the platform's, so a fake clock gives exact figures).
    WireTrace(LineWriter writer, core::Clock& clock, std::string_view title);

    // Discovery.
    void discoveryStarted();
    void openFailed(std::string_view path, const std::optional<UsbIds>& ids, OpenError error);
    void interfaceFound(std::string_view path, const std::optional<UsbIds>& ids,
                        std::string_view productName, std::string_view verdict);
    void unitBusy(std::string_view path, std::string_view holder);
    void discoveryDone(int units, std::chrono::milliseconds replyLimit);

    // The exchange as the link decides it.
    void notSent(std::string_view path, std::string_view command, std::string_view reason);
    void lateReplyDrained(std::string_view path);
    void shortLimit(std::string_view path, std::chrono::microseconds limit);

    // The reports themselves, as the platform saw them. A read that waited no time and found
    // nothing (the check for late replies before every write) is not written.
    void wrote(std::string_view path, std::span<const std::uint8_t> report, WriteStatus status,
               std::chrono::milliseconds limit);
    void read(std::string_view path, std::span<const std::uint8_t> buffer, const ReadResult& result,
              std::chrono::milliseconds limit, std::chrono::microseconds waited);

    // Bytes as hex pairs; trailing zeros as one count ("46 32 +62x00").
    static std::string hex(std::span<const std::uint8_t> bytes);

  private:
    void line(std::string_view path, std::string_view text);

    LineWriter m_writer;
    core::Clock& m_clock;
    core::Clock::TimePoint m_start;
    std::mutex m_mutex;
};

}  // namespace usb
