/*
 * Carries commands to one unit and keeps what the server knows of it: identity, limits, sweep
 * settings and the last seen state. The readings and setters reach the unit through exchange(),
 * which uses the direct path or the unit's queue, tracks whether the unit answers and hands an
 * answered reply to noteExchange() to publish changes. Setters first check the sweep rule, then
 * the facts and the value, and send through tell(). Limits and level facts are cached until
 * rediscovered() or an answer after silence drops them. The awaits let other coroutines in, so
 * state read before one may have changed after it.
 */
#include "instrument/unitservice.h"

#include <asio/use_awaitable.hpp>
#include <cctype>
#include <cmath>

#include "instrument/errorqueue.h"
#include "instrument/statusregisters.h"
#include "unit/commands.h"
#include "unit/numbers.h"
#include "unit/synthesizer.h"
#include "unit/unitreport.h"

namespace instrument {

// The sweep takes its number from m_identity, not from the parameter, which has been moved from by
// then. This relies on m_identity being declared before m_sweep in the class, since members are
// built in declaration order.
UnitService::UnitService(asio::any_io_executor executor, LinkThread& link, UnitIdentity identity,
                         ChangeStream* changes)
    : m_executor(executor),
      m_link(link),
      m_identity(std::move(identity)),
      m_changes(changes),
      m_sweep(executor, link, m_identity.number, changes) {}

// A client's exchange begins at once on the network thread unless the unit's sweep holds the
// unit (its steps keep their turn on the unit's thread and a query waits between them) or the
// unit stopped answering. A reply slower than the link's first wait is waited for on the unit's
// thread: a unit just fallen silent must not hold every client and every sweep timer for a
// whole reply limit.
asio::awaitable<UnitReply> UnitService::exchange(std::string command) {
    // Stays empty when the direct path is not taken or tryExchangeHere() gives nothing; the queued
    // exchange below then does the whole work.
    std::optional<UnitReply> reply;
    // The command is looked at again once the unit has answered it.
    const std::string sent = command;
    if (!m_sweep.running() && m_answering) {
        if (auto begun = m_link.tryExchangeHere(m_identity.number, command)) {
            reply = std::move(begun->reply);
            if (begun->unfinished) {
                // The finished reply replaces the whole object, so the sent and sentWall of the
                // begun part are kept aside and put back. This sent hides the command string of
                // the same name within the block.
                const auto sent = reply->sent;
                const auto sentWall = reply->sentWall;
                reply = co_await m_link.asyncFinish(m_identity.number, asio::use_awaitable);
                reply->sent = sent;
                reply->sentWall = sentWall;
            }
        }
    }
    if (!reply) {
        // The command may be moved here because noteExchange() works from the copy made above.
        reply = co_await m_link.asyncExchange(m_identity.number, std::move(command), false,
                                              asio::use_awaitable);
    }
    // Compares with m_answering as the previous exchange left it, so this test has to stand before
    // the assignment below.
    if (reply->answered() && !m_answering) {
        // What answers after a silence may be another device put in its place (discovery need
        // not have seen the gap): its facts are read again.
        m_limits.reset();
        m_levelFacts.reset();
    }
    // Recorded for failures too: the next exchange then skips the direct path, and
    // unansweredIfAway() knows that it has to probe.
    m_answering = reply->answered();
    if (reply->answered()) noteExchange(sent, *reply);
    co_return std::move(*reply);
}

// Compares the new identity with the old one to decide how much to forget. Another entry drops
// everything, settings and sweep included. The same entry with different facts, or back after
// being gone, drops only the cached limits and level facts and keeps the clients' settings.
void UnitService::rediscovered(const UnitIdentity& identity) {
    // True when the present flag flips, and also when another unit that is present takes the
    // number, although the flag may read true before and after.
    const bool presence = identity.present != m_identity.present ||
                          (identity.entry != m_identity.entry && identity.present);
    if (identity.entry != m_identity.entry) {
        // Another unit under this number (the one before was forgotten): nothing of the one
        // before is its own, and the sweep of a gone unit has nothing left to send to.
        m_limits.reset();
        m_levelFacts.reset();
        m_settings = SweepSettings{};
        // The silence of the unit before must not count against the new one: its first exchange
        // may take the direct path again, and no probe is sent on that account.
        m_answering = true;
        // Only asks the sweep to stop. This function is no coroutine and cannot wait for the end,
        // as reset() and stopSweep() do.
        m_sweep.stop();
    } else if (identity.path != m_identity.path || identity.serial != m_identity.serial ||
               identity.model != m_identity.model || identity.firmware != m_identity.firmware ||
               identity.fmin != m_identity.fmin || identity.fmax != m_identity.fmax ||
               (presence && identity.present)) {
        // Facts read from another device (one without a serial, found at a new path, or one
        // swapped in under the same serial, which may be back with nothing else changed) are not
        // its: they are read again for the unit found.
        m_limits.reset();
        m_levelFacts.reset();
    }
    // Stored only now, since the comparisons above need the identity from before.
    m_identity = identity;
    if (presence) {
        // A unit gone or back may have come up with other settings: what was known is not.
        m_known = Known{};
        // The event carries 1 for a unit that is there and 0 for one that is gone. It follows the
        // new identity, so a reader of identity() sees the state the event tells of.
        publish(Change::Presence, identity.present ? 1.0 : 0.0);
    }
}

// Takes the same way as a discovery, with an otherwise default identity that keeps the number, so
// caches and settings are cleared in one place. Presence is published only if the unit was still
// counted as present.
void UnitService::forgotten() {
    UnitIdentity vacant;
    vacant.number = m_identity.number;
    vacant.present = false;
    rediscovered(vacant);
}

// The figures discovery read serve when they are numbers; otherwise the unit is asked.
std::optional<UnitLimits> UnitService::discoveredLimits() const {
    const auto fmin = unit::strictNumber(m_identity.fmin);
    const auto fmax = unit::strictNumber(m_identity.fmax);
    // Equal figures pass; a missing number or a reversed pair, such as 6000 and 100, makes
    // readLimits() ask the unit instead.
    if (!fmin || !fmax || *fmin > *fmax) return std::nullopt;
    return UnitLimits{*fmin, *fmax};
}

// Tries the cache, then the figures from discovery, then the unit itself. A failure is not cached,
// so the next call asks again.
asio::awaitable<Reading<UnitLimits>> UnitService::readLimits() {
    if (!m_limits) m_limits = discoveredLimits();
    if (m_limits) co_return Reading<UnitLimits>{m_limits, std::nullopt};
    const UnitReply low = co_await exchange(unit::readCommand(unit::Location::Fmin));
    if (!low.answered()) co_return Reading<UnitLimits>{std::nullopt, silence(low)};
    const UnitReply high = co_await exchange(unit::readCommand(unit::Location::Fmax));
    if (!high.answered()) co_return Reading<UnitLimits>{std::nullopt, silence(high)};
    const auto fmin = unit::strictNumber(low.text);
    const auto fmax = unit::strictNumber(high.text);
    // Both replies must be numbers in order before anything is stored. A half-read range would
    // otherwise serve as the bounds for later settings.
    if (!fmin || !fmax || *fmin > *fmax) {
        co_return Reading<UnitLimits>{
            std::nullopt, ReadFault{error::kHardware, "unit " + std::to_string(m_identity.number) +
                                                          " did not give its frequency range"}};
    }
    m_limits = UnitLimits{*fmin, *fmax};
    co_return Reading<UnitLimits>{m_limits, std::nullopt};
}

// Drops the fault and keeps the value; callers that must say why there is none use readLimits().
asio::awaitable<std::optional<UnitLimits>> UnitService::limits() {
    co_return (co_await readLimits()).value;
}

// The defaults are written after the sweep has ended, so a setting changed during the wait is
// overwritten as well. The cached limits and the known state stay, as they describe the unit and
// not the clients' settings.
asio::awaitable<void> UnitService::reset() {
    m_sweep.stop();
    co_await m_sweep.waitUntilEnded();
    m_settings = SweepSettings{};
}

// ---- changes ----

void UnitService::publish(Change what, double value) {
    // A service built without a stream publishes nothing, yet the known values are still kept up
    // to date by the callers.
    if (!m_changes) return;
    ChangeEvent event;
    event.unit = m_identity.number;
    event.what = what;
    event.value = value;
    m_changes->publish(std::move(event));
}

// Publishes when nothing was known or the value differs exactly. Setting 1000 twice gives one
// event; after known has been cleared, the same 1000 is published again.
void UnitService::note(Change what, std::optional<double>& known, double value) {
    if (known && *known == value) return;
    known = value;
    publish(what, value);
}

// Sorts an answered command into one of three kinds: a setting, which publishes if it is news; a
// recall or reset, which only forgets; or a reading. It must run for answered replies only, as
// their text is taken as the unit's word.
void UnitService::noteExchange(const std::string& command, const UnitReply& reply) {
    // A sweep sends its steps past this service: what was known of the frequency and the level
    // before it started is not what the unit has now.
    if (m_known.sweep != m_sweep.generation()) {
        // The output is left alone here; the frequency and level are what a sweep makes stale.
        m_known.sweep = m_sweep.generation();
        m_known.frequencyMhz.reset();
        m_known.levelDbm.reset();
    }
    if (const auto setting = unit::settingOf(command)) {
        // A refused setting changed nothing in the unit, so the known value stands and no event
        // goes out.
        if (unit::isRefusal(reply.text)) return;
        using Kind = unit::CommandSetting::Kind;
        switch (setting->kind) {
            case Kind::Frequency:
                note(Change::Frequency, m_known.frequencyMhz, setting->value);
                break;
            case Kind::Level:
                note(Change::Level, m_known.levelDbm, setting->value);
                break;
            case Kind::Output:
                // An empty optional differs from both true and false, so the first output setting
                // is published whichever way it goes.
                if (m_known.output != (setting->value != 0.0)) {
                    m_known.output = setting->value != 0.0;
                    publish(Change::Output, setting->value);
                }
                break;
        }
        return;
    }
    // Lock and temperature are kept: they are measured states, not settings that a recall
    // replaces.
    if (unit::unsettlesSettings(command)) {
        // The unit set itself to what it recalled or reset to: the next setting is news.
        m_known.frequencyMhz.reset();
        m_known.levelDbm.reset();
        m_known.output.reset();
        return;
    }
    if (command == "?") {
        if (const auto status = unit::statusByteFromText(reply.text)) {
            // One flag stands for both loops: with the YIG locked and the 100 MHz loop not, locked
            // is false and the event carries 0. A reply that does not decode leaves the last state
            // standing.
            const bool locked = status->yigLocked && status->pll100Locked;
            if (m_known.locked != locked) {
                m_known.locked = locked;
                publish(Change::Lock, locked ? 1.0 : 0.0);
            }
        }
        return;
    }
    if (command == "T") {
        // Unlike the readings below, this one publishes, because a temperature changes without a
        // command that could announce it.
        if (const auto celsius = unit::strictNumber(reply.text))
            note(Change::Temperature, m_known.temperatureC, *celsius);
        return;
    }
    // What a reading finds is known from then on, without an event: only a change is one.
    if (command == unit::readCommand(unit::Location::Frequency)) {
        // A reply that is no number leaves the earlier value in place.
        if (const auto mhz = unit::strictNumber(reply.text)) m_known.frequencyMhz = *mhz;
    } else if (command == unit::readCommand(unit::Location::Level)) {
        if (const auto dbm = unit::strictNumber(reply.text)) m_known.levelDbm = *dbm;
    } else if (command == unit::readCommand(unit::Location::PowerState)) {
        const std::string state = unit::trimmedReply(reply.text);
        if (state == "ON" || state == "OFF") m_known.output = state == "ON";
    }
}

// ---- the typed face ----

ReadFault UnitService::silence(const UnitReply& reply) const {
    // Meant for unanswered replies only: any result other than NoAnswer is worded as a unit that
    // is gone.
    const bool gone = reply.result != usb::ExchangeResult::NoAnswer;
    return {error::kHardware,
            "unit " + std::to_string(m_identity.number) + (gone ? " is gone" : " did not answer")};
}

// Uses a code other than that of silence(). snapshot() relies on the difference: a garbled reply
// is noted and the reading goes on, while a hardware fault ends it.
ReadFault UnitService::unreadable(const std::string& what, const UnitReply& reply) {
    return {error::kDataCorrupt, what + " " + unit::trimmedReply(reply.text)};
}

// Joins two caches: the range from readLimits() and the level part in m_levelFacts. The range is
// copied in at the end on each call, so the cached level part holds no frequency figures of its
// own.
asio::awaitable<Reading<UnitFacts>> UnitService::readFacts() {
    const Reading<UnitLimits> range = co_await readLimits();
    if (!range.value) co_return Reading<UnitFacts>{std::nullopt, range.fault};
    if (!m_levelFacts) {
        const UnitReply option = co_await exchange(unit::readCommand(unit::Location::LevelOption));
        if (!option.answered()) co_return Reading<UnitFacts>{std::nullopt, silence(option)};
        UnitFacts level;
        // Without the option the unit is not asked for Lmin and Lmax, and both stay empty.
        level.levelOption = unit::levelOptionFrom(option.text);
        if (level.levelOption) {
            // The level command is bounded by the level control's own limits.
            const UnitReply low = co_await exchange(unit::readCommand(unit::Location::Lmin));
            if (!low.answered()) co_return Reading<UnitFacts>{std::nullopt, silence(low)};
            const UnitReply high = co_await exchange(unit::readCommand(unit::Location::Lmax));
            if (!high.answered()) co_return Reading<UnitFacts>{std::nullopt, silence(high)};
            // A limit that is no number is left empty without a fault, and is cached that way;
            // only silence makes the call fail.
            level.lminDb = unit::strictNumber(low.text);
            level.lmaxDb = unit::strictNumber(high.text);
        }
        // Reached only after the unit answered each question, so a unit that falls silent halfway
        // is asked afresh next time.
        m_levelFacts = level;
    }
    UnitFacts facts = *m_levelFacts;
    facts.fminMhz = range.value->fminMhz;
    facts.fmaxMhz = range.value->fmaxMhz;
    co_return Reading<UnitFacts>{facts, std::nullopt};
}

// For callers that need only the facts; the setters turn an empty result into limitsUnknown().
asio::awaitable<std::optional<UnitFacts>> UnitService::facts() {
    co_return (co_await readFacts()).value;
}

// Takes its strings by value because the coroutine still needs what after the exchange, when a
// caller's temporary might be gone.
asio::awaitable<Reading<double>> UnitService::readNumber(std::string command, std::string what) {
    const UnitReply reply = co_await exchange(std::move(command));
    if (!reply.answered()) co_return Reading<double>{std::nullopt, silence(reply)};
    if (const auto value = unit::strictNumber(reply.text))
        co_return Reading<double>{value, std::nullopt};
    co_return Reading<double>{std::nullopt, unreadable(what, reply)};
}

asio::awaitable<Reading<double>> UnitService::readFrequency() {
    co_return co_await readNumber(unit::readCommand(unit::Location::Frequency), "frequency");
}

// Looks at the facts first, so a unit without level control is never asked for its level. That
// fault has its own code, which snapshot() does not take for silence.
asio::awaitable<Reading<double>> UnitService::readLevel() {
    const Reading<UnitFacts> known = co_await readFacts();
    if (!known.value) co_return Reading<double>{std::nullopt, known.fault};
    if (!known.value->levelOption) {
        co_return Reading<double>{
            std::nullopt,
            ReadFault{error::kHardwareMissing, "unit " + std::to_string(m_identity.number) +
                                                   " has no level control option"}};
    }
    co_return co_await readNumber(unit::readCommand(unit::Location::Level), "level");
}

asio::awaitable<Reading<bool>> UnitService::readOutput() {
    const UnitReply reply = co_await exchange(unit::readCommand(unit::Location::PowerState));
    if (!reply.answered()) co_return Reading<bool>{std::nullopt, silence(reply)};
    std::string state = unit::trimmedReply(reply.text);
    // Makes the comparison independent of case: On and on both become ON. The cast to unsigned
    // char is needed because toupper is undefined for negative values.
    for (char& c : state) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (state != "ON" && state != "OFF")
        co_return Reading<bool>{std::nullopt, unreadable("power state", reply)};
    co_return Reading<bool>{state == "ON", std::nullopt};
}

asio::awaitable<Reading<unit::ReferenceMode>> UnitService::readReference() {
    const UnitReply reply = co_await exchange(unit::readCommand(unit::Location::Reference));
    if (!reply.answered()) co_return Reading<unit::ReferenceMode>{std::nullopt, silence(reply)};
    const unit::ReferenceMode mode = unit::referenceModeFromText(reply.text);
    // Unknown is turned into a fault here, so callers need not handle it as a mode.
    if (mode == unit::ReferenceMode::Unknown)
        co_return Reading<unit::ReferenceMode>{std::nullopt, unreadable("reference mode", reply)};
    co_return Reading<unit::ReferenceMode>{mode, std::nullopt};
}

// An empty result means go on: the unit is there, or has just answered the probe. The probe reads
// the model, which changes nothing in the unit, and passes through exchange(), so an answer also
// restores m_answering.
asio::awaitable<std::optional<UnitReply>> UnitService::unansweredIfAway() {
    if (m_identity.present && m_answering) co_return std::nullopt;
    UnitReply reply = co_await exchange(unit::readCommand(unit::Location::Model));
    if (reply.answered()) co_return std::nullopt;
    co_return reply;
}

asio::awaitable<std::optional<ReadFault>> UnitService::askIfAway() {
    const auto reply = co_await unansweredIfAway();
    if (!reply) co_return std::nullopt;
    co_return silence(*reply);
}

// Builds the picture from memory, with no exchange. The settings give the range and timing, and
// m_sweep gives the step and pass it has reached.
SweepProgress UnitService::sweepProgress() const {
    SweepProgress sweep;
    sweep.running = m_sweep.running();
    sweep.armed = m_sweep.armed();
    sweep.mode = m_settings.mode;
    sweep.continuous = m_settings.continuous;
    const auto range = knownLimits();
    sweep.startMhz = m_settings.startMhz;
    sweep.stopMhz = m_settings.stopMhz;
    // A Start or Stop the clients never set shows as the unit's Fmin or Fmax; with no range known
    // it stays empty rather than becoming 0.
    if (range) {
        if (!sweep.startMhz) sweep.startMhz = range->fminMhz;
        if (!sweep.stopMhz) sweep.stopMhz = range->fmaxMhz;
    }
    sweep.stepMhz = m_settings.stepMhz;
    sweep.dwell = m_settings.dwell;
    const UnitSweep::Progress progress = m_sweep.progress();
    sweep.step = progress.step;
    sweep.stepsPerPass = progress.stepsPerPass;
    sweep.pass = progress.pass;
    return sweep;
}

SettingOutcome UnitService::unanswered(const UnitReply& reply) const {
    const bool gone = reply.result != usb::ExchangeResult::NoAnswer;
    const std::string what =
        std::to_string(m_identity.number) + (gone ? " is gone" : " did not answer");
    // The same text serves twice, for example "Unit 3 is gone" for the face and "unit 3 is gone"
    // for the error.
    return SettingOutcome::refused(SettingOutcome::Result::Unanswered, "Unit " + what,
                                   error::kHardware, "unit " + what);
}

// Collects readings and faults side by side: a part that fails leaves its field empty and adds a
// fault, and the snapshot is returned in any case.
asio::awaitable<UnitSnapshot> UnitService::snapshot() {
    UnitSnapshot snapshot;
    snapshot.number = m_identity.number;
    // Each reading asks the unit, even one known to be gone: that looks for the units again (at
    // most once a second), so a unit plugged back in is seen. A unit that did not answer one is
    // asked nothing more.
    bool answering = true;
    // Moves a reading's fault into the snapshot and passes on its value. Only kHardware stops the
    // questions that follow; an unreadable reply does not.
    auto take = [&snapshot, &answering](auto reading) {
        if (reading.fault) {
            if (reading.fault->code == error::kHardware) answering = false;
            snapshot.faults.push_back(std::move(*reading.fault));
        }
        return reading.value;
    };
    // The lambda is a coroutine that captures by reference. That holds because each call is
    // awaited at once, while read and the variables it uses live in this coroutine's frame.
    auto read = [&](std::string command) -> asio::awaitable<std::optional<UnitReply>> {
        if (!answering) co_return std::nullopt;
        UnitReply reply = co_await exchange(std::move(command));
        if (!reply.answered()) {
            answering = false;
            snapshot.faults.push_back(silence(reply));
            co_return std::nullopt;
        }
        co_return reply;
    };
    if (const auto reply = co_await read("?")) {
        if (const auto status = unit::statusByteFromText(reply->text)) {
            snapshot.lock = LockState{status->yigLocked, status->pll100Locked};
            // Starts at 0, so with both loops locked the update clears the two unlocked bits; each
            // unlocked loop adds its own.
            std::uint16_t condition = 0;
            if (!status->yigLocked) condition |= StatusRegisters::kYigUnlocked;
            if (!status->pll100Locked) condition |= StatusRegisters::kReferenceUnlocked;
            // What a face finds is latched for the SCPI clients too, as their own reading is.
            m_status.registers().questionable().update(condition);
        } else {
            snapshot.faults.push_back(unreadable("status", *reply));
        }
    }
    if (const auto reply = co_await read("T")) {
        snapshot.temperatureC = unit::strictNumber(reply->text);
        if (!snapshot.temperatureC) snapshot.faults.push_back(unreadable("temperature", *reply));
    }
    if (answering) snapshot.frequencyMhz = take(co_await readFrequency());
    if (answering) snapshot.output = take(co_await readOutput());
    if (answering) snapshot.facts = take(co_await readFacts());
    // Asked only when the option is there, so a unit without it does not add a missing-hardware
    // fault to each snapshot.
    if (snapshot.facts && snapshot.facts->levelOption)
        snapshot.levelDbm = take(co_await readLevel());
    // Follows the sweep as it stands after the awaits, and so also lowers the bit once a sweep has
    // ended.
    m_status.registers().operation().update(m_sweep.running() ? StatusRegisters::kSweeping : 0);
    // Copied after the exchanges, so that a rediscovery which ran while they were awaited is
    // shown.
    snapshot.identity = m_identity;
    snapshot.present = m_identity.present;
    snapshot.sweep = sweepProgress();
    co_return snapshot;
}

namespace {

// Replaces byte for byte, so the length stays the same: a comma or semicolon becomes a space, and
// a byte outside 0x20 to 0x7E a question mark.
std::string identificationField(std::string_view text) {
    std::string field;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        field.push_back(c == ',' || c == ';' ? ' ' : byte >= 0x20 && byte < 0x7F ? c : '?');
    }
    return field;
}

}  // namespace

asio::awaitable<Identification> UnitService::identification() {
    // The identity is the one discovery read, renewed whenever the unit is found again; what the
    // unit did not answer when it was found is read now.
    UnitIdentity identity = m_identity;
    // Points into the local copy. What is read here fills this answer only and is not stored in
    // m_identity, so a field still empty there is asked for again next time.
    const std::pair<std::string*, unit::Location> fields[] = {
        {&identity.model, unit::Location::Model},
        {&identity.serial, unit::Location::Serial},
        {&identity.firmware, unit::Location::Firmware}};
    Identification shown;
    for (const auto& [field, location] : fields) {
        if (!field->empty()) continue;
        const UnitReply reply = co_await exchange(unit::readCommand(location));
        if (!reply.answered()) {
            shown.fault = silence(reply);
            // Further questions would each wait on a silent unit. Fields that discovery had
            // already given are still shown.
            break;
        }
        *field = reply.text;
    }
    // Without a hyphen, find() gives npos and substr() takes the whole model as the maker; an
    // empty model gives an empty maker.
    shown.manufacturer = identificationField(identity.model.substr(0, identity.model.find('-')));
    shown.model = identificationField(identity.model);
    shown.serial = identificationField(identity.serial);
    shown.firmware = identificationField(identity.firmware);
    co_return shown;
}

// Sends a copy of the command, since a refusal names it in its text. An answer that is not a
// refusal counts as taken.
asio::awaitable<SettingOutcome> UnitService::tell(std::string command) {
    const UnitReply reply = co_await exchange(command);
    if (!reply.answered()) co_return unanswered(reply);
    if (unit::isRefusal(reply.text)) {
        const std::string what = std::to_string(m_identity.number) + " refused " + command;
        co_return SettingOutcome::refused(SettingOutcome::Result::UnitRefused, "Unit " + what,
                                          error::kExecution, "unit " + what);
    }
    co_return SettingOutcome::taken();
}

namespace {

// The caller gives the error code, because a setter in conflict with the sweep and a second start
// are different SCPI errors.
SettingOutcome sweepRunning(int code) {
    return SettingOutcome::refused(SettingOutcome::Result::SweepRunning, "Stop the sweep first",
                                   code, "a sweep is running; ABORt it first");
}

SettingOutcome notSendable() {
    return SettingOutcome::refused(SettingOutcome::Result::NotSendable,
                                   "The value has too many digits for the unit",
                                   error::kIllegalParameterValue, "too many digits");
}

}  // namespace

// Stands in for the reason that facts() drops, be it silence or an unusable range.
SettingOutcome UnitService::limitsUnknown() const {
    const std::string what = std::to_string(m_identity.number) + " did not give its limits";
    return SettingOutcome::refused(SettingOutcome::Result::Unanswered, "Unit " + what,
                                   error::kHardware, "unit " + what);
}

// Refuses in order of cost: the sweep rule needs no exchange, the facts may need some, and only a
// value that passed the check is sent. No setting is stored here; noteExchange() records the new
// frequency once the unit has taken it.
asio::awaitable<SettingOutcome> UnitService::setFrequency(double mhz) {
    if (ruleOf(Setting::Frequency).whileSweeping == WhileSweeping::Refused && m_sweep.running())
        co_return sweepRunning(error::kSettingsConflict);
    const auto known = co_await facts();
    if (!known) co_return limitsUnknown();
    // The check is given the sweep as it would run now: a Start or Stop not set counts as the
    // unit's Fmin or Fmax.
    const SweepValues sweep{m_settings.startMhz.value_or(known->fminMhz),
                            m_settings.stopMhz.value_or(known->fmaxMhz), m_settings.stepMhz};
    const Checked checked = check(Setting::Frequency, mhz, *known, sweep);
    if (checked.refusal) co_return SettingOutcome::refusedBy(*checked.refusal);
    const std::string command = unit::frequencyCommand(*checked.value);
    // An empty command means the value could not be written for the unit, so nothing is sent.
    if (command.empty()) co_return notSendable();
    co_return co_await tell(command);
}

asio::awaitable<SettingOutcome> UnitService::setLevel(double dbm) {
    if (ruleOf(Setting::Level).whileSweeping == WhileSweeping::Refused && m_sweep.running())
        co_return sweepRunning(error::kSettingsConflict);
    const auto known = co_await facts();
    if (!known) co_return limitsUnknown();
    // Passes the unit's full range instead of the clients' Start and Stop, as the value checked
    // here is a level.
    const SweepValues sweep{known->fminMhz, known->fmaxMhz, m_settings.stepMhz};
    const Checked checked = check(Setting::Level, dbm, *known, sweep);
    if (checked.refusal) co_return SettingOutcome::refusedBy(*checked.refusal);
    const std::string command = unit::fittedLevelCommand(*checked.value);
    if (command.empty()) co_return notSendable();
    co_return co_await tell(command);
}

// An on or off has no range to check, so the facts are not read and the command goes out directly.
asio::awaitable<SettingOutcome> UnitService::setOutput(bool on) {
    if (ruleOf(Setting::Output).whileSweeping == WhileSweeping::Refused && m_sweep.running())
        co_return sweepRunning(error::kSettingsConflict);
    co_return co_await tell(unit::outputCommand(on));
}

// Makes all checks before it touches m_settings, so a refused request leaves the clients' settings
// and the unit's sweep as they were.
asio::awaitable<SettingOutcome> UnitService::startLinearSweep(LinearSweepRequest request) {
    if (m_sweep.running()) co_return sweepRunning(error::kInitIgnored);
    // A unit known to be gone or silent starts nothing.
    if (const auto reply = co_await unansweredIfAway()) co_return unanswered(*reply);
    const auto known = co_await facts();
    if (!known) co_return limitsUnknown();
    LinearSweep planned;
    if (const auto refusal =
            checkLinearSweep(request.startMhz, request.stopMhz, request.stepMhz, *known, planned))
        co_return SettingOutcome::refusedBy(*refusal);
    const double seconds = std::chrono::duration<double>(request.dwell).count();
    // The planned step can carry the direction as its sign. A step of -50 is checked and stored as
    // the size 50, while the grid below gets -50.
    const SweepValues sweep{planned.startMhz, planned.stopMhz, std::abs(planned.stepMhz)};
    const Checked dwell = check(Setting::Dwell, seconds, *known, sweep);
    if (dwell.refusal) co_return SettingOutcome::refusedBy(*dwell.refusal);
    // Another face may have started one while the unit was asked.
    if (m_sweep.running()) co_return sweepRunning(error::kInitIgnored);
    m_settings.mode = FrequencyMode::Sweep;
    m_settings.startMhz = planned.startMhz;
    m_settings.stopMhz = planned.stopMhz;
    m_settings.stepMhz = std::abs(planned.stepMhz);
    // The check works in seconds and the settings in microseconds: 50000 µs is checked as 0.05 and
    // becomes 50000 again. Rounding matters, since truncation could lose a microsecond to the
    // floating-point product.
    m_settings.dwell = std::chrono::microseconds(std::llround(*dwell.value * 1e6));
    m_settings.continuous = request.continuous;
    // Under BUS the steps would wait for triggers, but this request brings a dwell to step by.
    // Immediate and Timer both step by the dwell and are left alone.
    if (m_settings.trigger == TriggerSource::Bus) m_settings.trigger = TriggerSource::Immediate;
    m_sweep.start(sweep::SweepPlan::grid(planned.startMhz, planned.stopMhz, planned.stepMhz),
                  m_settings.dwell, request.continuous, known->fminMhz);
    // The sweeping bit rises now, however short the sweep: its event is latched.
    m_status.registers().operation().update(StatusRegisters::kSweeping);
    co_return SettingOutcome::taken();
}

// Also succeeds with no sweep running. The mode turns to CW after the sweep has ended, so a
// snapshot taken during the wait still shows the sweep's mode. Start, Stop, step and dwell keep
// their values for a later sweep.
asio::awaitable<SettingOutcome> UnitService::stopSweep() {
    m_settings.continuous = false;
    m_sweep.stop();
    co_await m_sweep.waitUntilEnded();
    m_settings.mode = FrequencyMode::Cw;
    co_return SettingOutcome::taken();
}

}  // namespace instrument
