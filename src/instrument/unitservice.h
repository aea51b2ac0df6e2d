#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instrument/instrumentstatus.h"
#include "instrument/linkthread.h"
#include "instrument/unitsweep.h"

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

// One unit as the server's clients share it: its identity, settings, limits, sweep, and the
// error queue and status registers of those who address it.
class UnitService {
  public:
    // `changes`: the server's stream, where the unit's sweep publishes its steps.
    UnitService(asio::any_io_executor executor, LinkThread& link, UnitIdentity identity,
                ChangeStream* changes = nullptr);

    const UnitIdentity& identity() const { return m_identity; }
    // What the latest discovery found of the unit (gone, back, at another path, or another unit
    // under the number).
    void rediscovered(const UnitIdentity& identity);
    // The link no longer remembers the unit: the number is vacant until a unit found later
    // gets it.
    void forgotten();
    bool vacant() const { return m_identity.entry == 0; }
    int number() const { return m_identity.number; }

    asio::awaitable<UnitReply> exchange(std::string command);
    // Fmin and Fmax; nullopt when the unit does not answer them with numbers.
    asio::awaitable<std::optional<UnitLimits>> limits();
    // Fmin and Fmax when they have been read.
    std::optional<UnitLimits> knownLimits() const {
        return m_limits ? m_limits : discoveredLimits();
    }

    SweepSettings& settings() { return m_settings; }
    UnitSweep& sweep() { return m_sweep; }
    // The server's stream of every unit's changes; nullptr without one.
    ChangeStream* changes() const { return m_changes; }
    InstrumentStatus& status() { return m_status; }
    // Whether the unit answered the last exchange asked of it here.
    bool answering() const { return m_answering; }

    // *RST's part in the server: the sweep ends and the settings return to their defaults.
    asio::awaitable<void> reset();

  private:
    std::optional<UnitLimits> discoveredLimits() const;

    asio::any_io_executor m_executor;
    LinkThread& m_link;
    UnitIdentity m_identity;
    ChangeStream* m_changes;
    SweepSettings m_settings;
    std::optional<UnitLimits> m_limits;
    UnitSweep m_sweep;
    bool m_answering = true;  // the unit answered its last exchange
    InstrumentStatus m_status;
};

}  // namespace instrument
