#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace instrument {

// The settings a face may give a unit or its sweep. Frequencies are in MHz, the units' own
// unit; the faces convert at their edge (SCPI's Hz).
enum class Setting {
    Frequency,
    Start,
    Stop,
    Step,
    Center,
    Span,
    Points,
    Dwell,
    Level,
    Output,
    List,
    // Added to every point a unit's sweep sends, so that two units can track each other.
    SweepOffset
};

// What a unit tells of itself that the rules need, read from its memory and kept.
struct UnitFacts {
    double fminMhz = 0.0;
    double fmaxMhz = 0.0;
    bool levelOption = false;
    // The level control's own limits (Lmin, Lmax); the level command is bounded by them, not by
    // the unit's power range (Pmin, Pmax), which says what the unit puts out.
    std::optional<double> lminDb;
    std::optional<double> lmaxDb;
};

// The sweep settings the ranges of the others depend on (Center and Span move Start and Stop).
struct SweepValues {
    double startMhz = 0.0;
    double stopMhz = 0.0;
    double stepMhz = 50.0;
};

// A numeric setting's limits, and the value after a reset, which MIN, MAX and DEF stand for.
struct Limits {
    double min = 0.0;
    double max = 0.0;
    double def = 0.0;
};

// What a running sweep does to a setting: one it would overwrite or ignore is refused, rather
// than taken and lost; the level and the output go to the unit between two steps.
enum class WhileSweeping { Refused, BetweenSteps };

enum class Quantity { Frequency, Time, Level, Count, Switch, Points };

// One setting's descriptor: where its range comes from is limitsOf's row for it.
struct SettingRule {
    Setting setting;
    std::string_view name;  // in operator words: "frequency", "dwell"
    Quantity quantity;
    bool needsLevelOption;
    WhileSweeping whileSweeping;
};

const SettingRule& ruleOf(Setting setting);

// The limits of a numeric setting on this unit; nullopt for a setting that has none here (the
// level on a unit without the level control option or whose limits are unreadable, the output,
// the list).
std::optional<Limits> limitsOf(Setting setting, const UnitFacts& unit, const SweepValues& sweep);

// Why a value is not taken, in the faces' terms: each face words it its own way (SCPI's error
// code and Hz, the web page's and quor's operator words in MHz).
struct Refusal {
    enum class Reason {
        BelowMinimum,
        AboveMaximum,
        NoLevelOption,  // the level control option is missing (SCPI -241)
        NoLimits,       // the unit's limits are not readable
        ZeroStep,
        SameEnds,  // Points over Start = Stop
    };
    Reason reason;
    double limit = 0.0;  // the limit passed, for BelowMinimum and AboveMaximum
    std::string words;   // "25000 MHz is above this unit's 20000 MHz"
};

// The value within the limits, or nullopt outside them (and for NaN); a value written in another
// unit may miss a limit by a rounding error only, and is then taken as the limit.
std::optional<double> within(double value, const Limits& limits);

// A value checked against its setting's limits on this unit; a value written in another unit
// may miss a limit by a rounding error only, and is then taken as the limit.
struct Checked {
    std::optional<double> value;
    std::optional<Refusal> refusal;
};
Checked check(Setting setting, double value, const UnitFacts& unit, const SweepValues& sweep);

// The signed step of a linear sweep from Start towards Stop, the step given as a size (its sign
// is ignored); nullopt for a step of 0 (or not a number), which never reaches Stop.
std::optional<double> directedStep(double startMhz, double stopMhz, double stepMhz);

// A linear sweep as a face asks for it: the direction comes from Start and Stop, the step is a
// size; a step of zero never reaches Stop and is refused.
struct LinearSweep {
    double startMhz = 0.0;
    double stopMhz = 0.0;
    double stepMhz = 0.0;  // signed as the sweep goes: negative from a higher Start to Stop
};
std::optional<Refusal> checkLinearSweep(double startMhz, double stopMhz, double stepMhz,
                                        const UnitFacts& unit, LinearSweep& planned);

// The shortest dwell any face takes, and the longest.
inline constexpr std::chrono::microseconds kMinDwell{1'000};
inline constexpr std::chrono::microseconds kMaxDwell{3'600'000'000};
inline constexpr std::chrono::microseconds kDefaultDwell{50'000};

// The list points outside the unit's range widened by `marginMhz` on both sides, as 0-based
// positions in `pointsMhz`.
std::vector<std::size_t> pointsOutside(const std::vector<double>& pointsMhz, const UnitFacts& unit,
                                       double marginMhz = 0.0);

// A value as operator words write it: "2000 MHz", "20 ms", "-2.5 dBm".
std::string inOperatorUnits(Quantity quantity, double value);

}  // namespace instrument
