#pragma once

#include <chrono>
#include <optional>
#include <vector>

namespace instrument {

enum class FrequencyMode { Cw, Sweep, List };
// What steps a sweep: its dwell (IMMediate and TIMer alike), or each trigger (BUS).
enum class TriggerSource { Immediate, Bus, Timer };
// What a LIST mode sweep steps through: the lists, or Start to Stop as a SWEep does.
enum class ListType { List, Step };

// The sweep settings of a unit as the clients set them, frequencies in MHz (the unit's own
// unit; the clients write and read Hz). They live in the server, never in the unit's memory;
// *RST brings them back to these values.
struct SweepSettings {
    std::optional<double> startMhz;  // the unit's Fmin until set
    std::optional<double> stopMhz;   // the unit's Fmax until set
    double stepMhz = 50.0;
    std::chrono::microseconds dwell{50'000};
    FrequencyMode mode = FrequencyMode::Cw;
    std::vector<double> listMhz;
    // A list's dwell and level per point: empty, one value for every point, or one per point.
    std::vector<std::chrono::microseconds> listDwell;
    std::vector<double> listLevel;
    bool continuous = false;
    ListType listType = ListType::List;
    TriggerSource trigger = TriggerSource::Immediate;
};

// The unit's fixed figures, read from its memory once.
struct UnitLimits {
    double fminMhz = 0.0;  // location 3
    double fmaxMhz = 0.0;  // location 4
};

}  // namespace instrument
