#include "sweep/steprecord.h"

#include "unit/numbers.h"

namespace sweep {

namespace {

// A non-negative number in at least `width` digits, zeros in front.
std::string padded(long long value, std::size_t width) {
    std::string digits = std::to_string(value);
    return digits.size() < width ? std::string(width - digits.size(), '0') + digits : digits;
}

}  // namespace

std::string utcMicroseconds(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto us = floor<microseconds>(when);
    const auto day = floor<days>(us);
    const year_month_day date(day);
    const hh_mm_ss time(us - day);
    return padded(static_cast<int>(date.year()), 4) + "-" +
           padded(static_cast<unsigned>(date.month()), 2) + "-" +
           padded(static_cast<unsigned>(date.day()), 2) + "T" + padded(time.hours().count(), 2) +
           ":" + padded(time.minutes().count(), 2) + ":" + padded(time.seconds().count(), 2) + "." +
           padded(time.subseconds().count(), 6) + "Z";
}

std::string monotonicMicroseconds(std::chrono::steady_clock::time_point when) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count());
}

std::string stepLogHeader(bool withUnit) {
    return std::string("index,pass,") + (withUnit ? "unit," : "") +
           "frequency_mhz,level_dbm,sent_us,sent_utc,replied_us,replied_utc,dwell_asked_us,"
           "dwell_achieved_us,late";
}

std::string stepLogRow(const StepRecord& step, bool withUnit) {
    std::string row = std::to_string(step.index) + "," + std::to_string(step.pass) + ",";
    if (withUnit) row += std::to_string(step.unit) + ",";
    row += unit::plainForm(step.mhz) + "," +
           (step.levelDbm ? unit::plainForm(*step.levelDbm) : std::string()) + ",";
    row += monotonicMicroseconds(step.sent) + "," + utcMicroseconds(step.sentWall) + "," +
           monotonicMicroseconds(step.received) + "," + utcMicroseconds(step.receivedWall) + ",";
    row += std::to_string(step.dwellAsked.count()) + "," +
           std::to_string(step.dwellAchieved.count()) + "," + (step.late ? "1" : "0");
    return row;
}

}  // namespace sweep
