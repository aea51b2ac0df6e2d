#include "scpi/serverlog.h"

#include <array>
#include <mutex>

#include "core/loglinetext.h"
#include "core/peerratelimiter.h"

namespace scpi {

struct ServerLog::Shared {
    Shared(Sink s, core::LogFilter f, const core::Clock& c) : sink(std::move(s)), filter(f) {
        for (auto& limiter : limiters) limiter = std::make_unique<core::PeerRateLimiter>(c);
    }

    Sink sink;
    core::LogFilter filter;
    // One limiter per area: each face's refusals are counted and told in its own area.
    std::mutex mutex;
    std::array<std::unique_ptr<core::PeerRateLimiter>, core::kLogAreaNames.size()> limiters;
};

ServerLog::ServerLog(Sink sink, core::LogFilter filter, const core::Clock& clock,
                     core::LogArea area)
    : m_shared(std::make_shared<Shared>(std::move(sink), filter, clock)), m_area(area) {}

bool ServerLog::enabled(core::LogLevel level) const {
    return m_shared && m_shared->sink && m_shared->filter.passes(m_area, level);
}

void ServerLog::deliver(core::LogLevel level, const std::string& text) const {
    m_shared->sink(core::logLineText(m_area, level, text));
}

void ServerLog::write(core::LogLevel level, const std::string& text) const {
    if (!enabled(level)) return;
    deliver(level, text);
}

void ServerLog::fromPeer(const std::string& address, const std::string& text,
                         core::LogLevel level) const {
    if (!enabled(level)) return;
    std::lock_guard lock(m_shared->mutex);
    tellDroppedLocked();
    if (m_shared->limiters[static_cast<std::size_t>(m_area)]->admit(address)) deliver(level, text);
}

void ServerLog::tellDropped() const {
    if (!m_shared || !m_shared->sink) return;
    std::lock_guard lock(m_shared->mutex);
    for (std::size_t k = 0; k < m_shared->limiters.size(); ++k) {
        inArea(static_cast<core::LogArea>(k)).tellDroppedLocked();
    }
}

void ServerLog::tellDroppedLocked() const {
    for (const auto& dropped : m_shared->limiters[static_cast<std::size_t>(m_area)]->takeDue()) {
        deliver(core::LogLevel::warning,
                std::to_string(dropped.lines) + " more lines from " + dropped.peer + " dropped");
    }
}

ServerLog ServerLog::inArea(core::LogArea area) const {
    ServerLog copy = *this;
    copy.m_area = area;
    return copy;
}

}  // namespace scpi
