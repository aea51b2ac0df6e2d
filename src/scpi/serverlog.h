#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/clock.h"
#include "core/logarea.h"
#include "core/logfilter.h"
#include "core/loglevel.h"

namespace scpi {

// Where the server says what happened: connections, refusals, closings and their reasons. Each
// face holds a copy for its own area; a plain string is an info line of that area. Lines are
// filtered by the server's LogFilter, made into one printable line each (no text from a client
// or a unit breaks a line or reaches the terminal as an escape) and handed to the sink.
//
// A line a client can cause again and again (a refused request) is given with the client's
// address: a burst, then a few a second per address, and one "N more lines from ADDRESS
// dropped" once the address has quieted (see core::PeerRateLimiter). Copies share the limiter.
class ServerLog {
  public:
    using Sink = std::function<void(const std::string& line)>;

    ServerLog() = default;  // logs nothing
    ServerLog(Sink sink, core::LogFilter filter, const core::Clock& clock = core::steadyClock(),
              core::LogArea area = core::LogArea::scpi);
    // Any callable that takes a line: every line at info and above reaches it.
    template <typename Callable>
    requires(std::is_invocable_v<Callable&, const std::string&> &&
             !std::same_as<std::remove_cvref_t<Callable>, ServerLog>) ServerLog(Callable sink)
        : ServerLog(Sink(std::move(sink)), core::LogFilter{}) {}

    void operator()(const std::string& text) const { write(core::LogLevel::info, text); }
    void operator()(core::LogLevel level, const std::string& text) const { write(level, text); }
    void write(core::LogLevel level, const std::string& text) const;

    // A line that a client at this address can cause: rate-limited per address.
    void fromPeer(const std::string& address, const std::string& text,
                  core::LogLevel level = core::LogLevel::info) const;
    // Tells the dropped lines now due (the server's log thread asks now and then, so a flood
    // that ends is summed up without another line to carry it).
    void tellDropped() const;

    // A copy whose plain lines belong to another area.
    ServerLog inArea(core::LogArea area) const;
    core::LogArea area() const { return m_area; }
    bool enabled(core::LogLevel level) const;
    explicit operator bool() const { return m_shared != nullptr; }

    struct Shared;

  private:
    void deliver(core::LogLevel level, const std::string& text) const;
    void tellDroppedLocked() const;

    std::shared_ptr<Shared> m_shared;
    core::LogArea m_area = core::LogArea::scpi;
};

}  // namespace scpi
