#include "sim/unitfaults.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace sim {

namespace {

using std::chrono::milliseconds;

// The reply to "?" is the status byte written D7 first: D1 and D0 are its last two characters.
constexpr std::size_t kStatusLength = 8;
constexpr std::size_t kYigBit = 6;
constexpr std::size_t kReferenceBit = 7;

bool unlocksAt(const Fault& f, double frequencyMHz, milliseconds elapsed) {
    if (f.kind != FaultKind::Unlock || !f.activeAt(elapsed)) return false;
    if (f.aboveMHz && !(frequencyMHz > *f.aboveMHz)) return false;
    if (f.belowMHz && !(frequencyMHz < *f.belowMHz)) return false;
    return true;
}

// The minutes a drift has run by then: none before it begins, all of its time once it is over.
double driftMinutes(const Fault& f, milliseconds elapsed) {
    if (elapsed <= f.after) return 0.0;
    milliseconds ran = elapsed - f.after;
    if (f.lasting) ran = std::min(ran, *f.lasting);
    return std::chrono::duration<double, std::ratio<60>>(ran).count();
}

}  // namespace

bool UnitFaults::unplugs() const {
    return std::any_of(m_faults.begin(), m_faults.end(),
                       [](const Fault& f) { return f.kind == FaultKind::Unplug; });
}

bool UnitFaults::silentAt(milliseconds elapsed) const {
    return std::any_of(m_faults.begin(), m_faults.end(), [&](const Fault& f) {
        return f.kind == FaultKind::Silent && f.activeAt(elapsed);
    });
}

bool UnitFaults::unpluggedAt(milliseconds elapsed) const {
    return std::any_of(m_faults.begin(), m_faults.end(), [&](const Fault& f) {
        return f.kind == FaultKind::Unplug && f.activeAt(elapsed);
    });
}

bool UnitFaults::newSerialAt(milliseconds elapsed) const {
    return std::any_of(m_faults.begin(), m_faults.end(), [&](const Fault& f) {
        return f.kind == FaultKind::NewSerial && f.activeAt(elapsed);
    });
}

int UnitFaults::unplugsBegunBy(milliseconds elapsed) const {
    return static_cast<int>(std::count_if(m_faults.begin(), m_faults.end(), [&](const Fault& f) {
        return f.kind == FaultKind::Unplug && elapsed >= f.after;
    }));
}

std::optional<std::chrono::microseconds> UnitFaults::latencyAt(milliseconds elapsed) const {
    std::optional<std::chrono::microseconds> longest;
    for (const Fault& f : m_faults) {
        if (f.kind != FaultKind::Latency || !f.activeAt(elapsed)) continue;
        longest = std::max<std::chrono::microseconds>(longest.value_or(f.latency), f.latency);
    }
    return longest;
}

std::string UnitFaults::status(std::string reply, double frequencyMHz, milliseconds elapsed) const {
    if (reply.size() != kStatusLength) return reply;
    for (const Fault& f : m_faults) {
        if (unlocksAt(f, frequencyMHz, elapsed)) reply[f.reference ? kReferenceBit : kYigBit] = '0';
    }
    return reply;
}

std::string UnitFaults::temperature(std::string reply, milliseconds elapsed) const {
    double drift = 0.0;
    for (const Fault& f : m_faults) {
        if (f.kind == FaultKind::Temperature)
            drift += f.degreesPerMinute * driftMinutes(f, elapsed);
    }
    if (drift == 0.0) return reply;
    double value = 0.0;
    const char* end = reply.data() + reply.size();
    const auto [last, ec] = std::from_chars(reply.data(), end, value);
    if (ec != std::errc() || last != end) return reply;  // not a reading: nothing to drift
    const std::size_t point = reply.find('.');
    const int decimals =
        point == std::string::npos ? 1 : static_cast<int>(reply.size() - point - 1);
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", std::clamp(decimals, 1, 3), value + drift);
    return text;
}

}  // namespace sim
