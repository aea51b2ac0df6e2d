#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instrument/changestream.h"
#include "instrument/instrumentstatus.h"
#include "instrument/linkthread.h"
#include "instrument/settingoutcome.h"
#include "instrument/settingrules.h"
#include "instrument/sweepsettings.h"
#include "instrument/unitsnapshot.h"
#include "instrument/unitsweep.h"
#include "unit/unitreport.h"

namespace instrument {

// A linear sweep as a face asks for it: the direction from Start and Stop, the step a size.
struct LinearSweepRequest {
    double startMhz = 0.0;
    double stopMhz = 0.0;
    double stepMhz = 0.0;
    std::chrono::microseconds dwell{50'000};
    bool continuous = false;
};

// The identity as *IDN? and the LXI identification document give it: the maker is the model's
// family word ("QUOR" of "QUOR-2-20"); each field printable ASCII (any other byte as '?') with
// no comma or semicolon, which separate the fields there.
struct Identification {
    std::string manufacturer;
    std::string model;
    std::string serial;
    std::string firmware;
    // A field the unit had not given when it was found and does not answer now: it and the
    // fields after it are empty.
    std::optional<ReadFault> fault;
};

// One unit as every face shares it: its identity, settings, limits, sweep, the error queue and
// status registers of the SCPI clients that address it, and its changes published to the
// server's stream. Every face reaches the unit through here, on the network thread (asio
// awaitables; BlockingUnit for a thread of its own): SCPI with unit commands through
// exchange(), the other faces through the typed reading and setters, which check every value
// against the setting rules and queue no error anywhere (the outcome is the caller's).
//
// An exchange that sets the frequency, the level or the output (a setter's, or a SCPI command's
// or DIAG:RAW's unit command) publishes Change::Frequency, Level or Output once the unit took
// it; one that reads the status byte or the temperature publishes Lock or Temperature; a
// discovery finding the unit gone or back publishes Presence. Each only when the value differs
// from the one known before, so polling causes no events.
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

    // The typed face. A reading stops at the first exchange the unit does not answer.
    asio::awaitable<UnitSnapshot> snapshot();
    asio::awaitable<Identification> identification();
    // A unit known to be gone or silent is asked whether it is back, which looks for the units
    // again (at most once a second); the fault when it still does not answer. A unit that
    // answered its last exchange is not asked.
    asio::awaitable<std::optional<ReadFault>> askIfAway();
    // Fmin, Fmax, the level control option and its limits; nullopt when the unit does not give
    // them. Read once for the unit found under the number.
    asio::awaitable<std::optional<UnitFacts>> facts();
    // The same, or why the unit did not give them.
    asio::awaitable<Reading<UnitFacts>> readFacts();
    // One reading each, asked of the unit every time: the value, or the fault SCPI would queue.
    asio::awaitable<Reading<double>> readFrequency();
    // The unit's level; a fault (-241) on a unit without the level control option.
    asio::awaitable<Reading<double>> readLevel();
    asio::awaitable<Reading<bool>> readOutput();
    // Internal, External or ExtXtal; never Unknown (a fault instead).
    asio::awaitable<Reading<unit::ReferenceMode>> readReference();
    asio::awaitable<SettingOutcome> setFrequency(double mhz);
    asio::awaitable<SettingOutcome> setLevel(double dbm);
    asio::awaitable<SettingOutcome> setOutput(bool on);
    // Refused while a sweep runs; the settings become the sweep's (FREQ:MODE SWE and the rest),
    // as SCPI clients then read them.
    asio::awaitable<SettingOutcome> startLinearSweep(LinearSweepRequest request);
    // Ends the sweep for good: continuous initiation off, the sweep stopped, FREQ:MODE CW.
    asio::awaitable<SettingOutcome> stopSweep();

    asio::any_io_executor executor() const { return m_executor; }

  private:
    // What the service last knew of the unit's changing state, to publish only real changes.
    struct Known {
        std::optional<double> frequencyMhz;
        std::optional<double> levelDbm;
        std::optional<bool> output;
        std::optional<bool> locked;
        std::optional<double> temperatureC;
        std::uint64_t sweep = 0;  // the sweep generation the frequency and level were known in
    };

    std::optional<UnitLimits> discoveredLimits() const;
    asio::awaitable<Reading<UnitLimits>> readLimits();
    // The reply of a unit known to be gone or silent that still does not answer.
    asio::awaitable<std::optional<UnitReply>> unansweredIfAway();
    // Why a reading has no value: the unit gone or silent, or its reply not the reading's form.
    ReadFault silence(const UnitReply& reply) const;
    static ReadFault unreadable(const std::string& what, const UnitReply& reply);
    // A number the unit answers `command` with; `what` names it in the fault.
    asio::awaitable<Reading<double>> readNumber(std::string command, std::string what);
    // Publishes the change an answered exchange made or found, when it is one.
    void noteExchange(const std::string& command, const UnitReply& reply);
    void note(Change what, std::optional<double>& known, double value);
    void publish(Change what, double value);
    SweepProgress sweepProgress() const;
    // The unit took the command: done, or the outcome of its silence or refusal.
    asio::awaitable<SettingOutcome> tell(std::string command);
    SettingOutcome unanswered(const UnitReply& reply) const;
    SettingOutcome limitsUnknown() const;

    asio::any_io_executor m_executor;
    LinkThread& m_link;
    UnitIdentity m_identity;
    ChangeStream* m_changes;
    SweepSettings m_settings;
    std::optional<UnitLimits> m_limits;
    // The level control option and its limits (levelOption false without it), read once.
    std::optional<UnitFacts> m_levelFacts;
    Known m_known;
    UnitSweep m_sweep;
    bool m_answering = true;  // the unit answered its last exchange
    InstrumentStatus m_status;
};

}  // namespace instrument
