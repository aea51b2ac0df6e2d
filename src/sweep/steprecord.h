#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace sweep {

// One step of a sweep as it went out to one unit, with the times of its own exchange: what
// quor's --log writes and what the console saves from its last sweep, in the same columns.
struct StepRecord {
    std::uint64_t index = 0;  // 0-based over the sweep
    std::uint64_t pass = 0;   // 0-based
    int unit = 0;             // the unit's number, for a sweep of several units
    double mhz = 0.0;         // the frequency sent
    std::optional<double> levelDbm;
    // Just before the frequency command went out, and just after its reply came: the monotonic
    // clock and the time of day, read next to each other.
    std::chrono::steady_clock::time_point sent;
    std::chrono::system_clock::time_point sentWall;
    std::chrono::steady_clock::time_point received;
    std::chrono::system_clock::time_point receivedWall;
    // The wait asked before this step, and the one it had: from where the dwell before it
    // started (the last reply of the step before) to this command's sending; 0 for the first.
    std::chrono::microseconds dwellAsked{0};
    std::chrono::microseconds dwellAchieved{0};
    // Went out more than kLateBy after its dwell ended.
    bool late = false;

    static constexpr std::chrono::microseconds kLateBy{1000};
};

// The header line of the step log's CSV, and one row (neither ends in a line break). The unit
// column is there for a sweep of several units only.
std::string stepLogHeader(bool withUnit);
std::string stepLogRow(const StepRecord& step, bool withUnit);

// The time of day in UTC as ISO 8601 with microseconds: "2027-01-03T09:01:02.345678Z".
std::string utcMicroseconds(std::chrono::system_clock::time_point when);
// The monotonic clock's reading in whole microseconds.
std::string monotonicMicroseconds(std::chrono::steady_clock::time_point when);

}  // namespace sweep
