#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/clock.h"

namespace core {

// How many log lines a client may cause: a burst, then a few a second, per peer address. A line
// beyond is dropped and counted; the count is told in one line once the peer has been quiet for
// a while (or, when it never is, at longest every kLongestSilence), so a flood costs the log a
// bounded number of lines and still shows. Not thread-safe: its owner locks.
class PeerRateLimiter {
  public:
    struct Rate {
        double linesPerSecond = 5;
        double burst = 20;
        std::chrono::milliseconds quiet{1000};  // no dropped line for this long: the count is told
        std::size_t maxPeers = 512;             // beyond: new peers share one count
    };
    static constexpr std::chrono::seconds kLongestSilence{10};
    // The peer that stands for every peer beyond Rate::maxPeers.
    static constexpr const char* kOtherPeers = "other peers";

    struct Dropped {
        std::string peer;
        std::uint64_t lines = 0;
    };

    explicit PeerRateLimiter(const Clock& clock) : m_clock(clock) {}
    PeerRateLimiter(const Clock& clock, Rate rate) : m_clock(clock), m_rate(rate) {}

    // True when a line from this peer is to be logged now.
    bool admit(const std::string& peer) {
        const auto now = m_clock.now();
        Peer& entry = find(peer, now);
        refill(entry, now);
        if (entry.tokens >= 1.0) {
            entry.tokens -= 1.0;
            return true;
        }
        if (entry.dropped == 0) entry.firstDrop = now;
        ++entry.dropped;
        entry.lastDrop = now;
        return false;
    }

    // The counts now due to be told, each taken once.
    std::vector<Dropped> takeDue() {
        const auto now = m_clock.now();
        std::vector<Dropped> due;
        for (auto& [peer, entry] : m_peers) {
            if (entry.dropped == 0) continue;
            if (now - entry.lastDrop >= m_rate.quiet || now - entry.firstDrop >= kLongestSilence) {
                due.push_back({peer, entry.dropped});
                entry.dropped = 0;
            }
        }
        return due;
    }

    std::size_t peers() const { return m_peers.size(); }

  private:
    struct Peer {
        double tokens = 0;
        Clock::TimePoint refilled;
        Clock::TimePoint firstDrop;
        Clock::TimePoint lastDrop;
        std::uint64_t dropped = 0;
    };

    void refill(Peer& entry, Clock::TimePoint now) const {
        const std::chrono::duration<double> elapsed = now - entry.refilled;
        entry.tokens =
            std::min(m_rate.burst, entry.tokens + elapsed.count() * m_rate.linesPerSecond);
        entry.refilled = now;
    }

    Peer& find(const std::string& peer, Clock::TimePoint now) {
        if (auto found = m_peers.find(peer); found != m_peers.end()) return found->second;
        if (m_peers.size() >= m_rate.maxPeers) forgetIdle(now);
        const std::string& key = m_peers.size() < m_rate.maxPeers ? peer : std::string(kOtherPeers);
        auto [at, added] = m_peers.try_emplace(key);
        if (added) {
            at->second.tokens = m_rate.burst;
            at->second.refilled = now;
        }
        return at->second;
    }

    // A peer whose burst is whole again and whose drops are told is as good as new.
    void forgetIdle(Clock::TimePoint now) {
        for (auto at = m_peers.begin(); at != m_peers.end();) {
            refill(at->second, now);
            const bool idle = at->second.dropped == 0 && at->second.tokens >= m_rate.burst;
            at = idle && at->first != kOtherPeers ? m_peers.erase(at) : std::next(at);
        }
    }

    const Clock& m_clock;
    Rate m_rate;
    std::map<std::string, Peer> m_peers;
};

}  // namespace core
