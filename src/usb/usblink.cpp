/*
 * Finds the units among the platform's HID interfaces, keeps them open and locked, and exchanges
 * commands and replies with them. findUnits comes first and fills parallel tables indexed by unit
 * number. exchange then uses the current unit and exchangeWith a numbered one; both go through
 * exchangeOn, which settles an earlier reply, writes, then reads. UnitTiming, looked up by device
 * path, carries state from one exchange to the next: a reply still owed, a stuck write, recent
 * latency and silence. That state decides how long a read may wait and whether a command may be
 * written at all.
 */
#include "usb/usblink.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "core/logger.h"
#include "core/printabletext.h"
#include "usb/wiretrace.h"

namespace usb {

namespace {

// Model prefixes of the product string, tested in this order, exact and case-sensitive.
constexpr std::array<std::string_view, 5> kModelPrefixes = {"TARN", "KIPE", "QUOR", "VELD", "RUSK"};
// The product string arrives in a 256-byte buffer: 127 UTF-16 units and the terminator.
constexpr std::size_t kProductStringUnits = 127;
// A unit flooding input reports must not keep the drain going for ever.
constexpr int kMaxStaleReports = 256;

bool isUnitIds(const UsbIds& ids) {
    return ids.vendorId == UsbLink::kVendorId && ids.productId == UsbLink::kProductId;
}

// The length test comes first because the view below takes four bytes unchecked. "KIPE-2" passes;
// "kipe-2" and "KIP" do not.
bool hasModelPrefix(const std::string& name) {
    if (name.size() < 4) return false;
    const std::string_view head(name.data(), 4);
    return std::find(kModelPrefixes.begin(), kModelPrefixes.end(), head) != kModelPrefixes.end();
}

// Why discovery passes over an interface it could open; nothing for a unit.
std::optional<std::string> notAUnit(const std::optional<UsbIds>& ids, const std::string& name) {
    // The order decides which reason is reported: a foreign device without a product string is
    // reported for its IDs.
    if (!ids) return "IDs unreadable";
    if (!isUnitIds(*ids)) return "not the units' IDs";
    if (name.empty()) return "no product string";
    if (!hasModelPrefix(name)) return "the product string names no unit model";
    return std::nullopt;
}

std::string openFailure(OpenError error) {
    switch (error) {
        case OpenError::PermissionDenied:
            return "permission denied";
        case OpenError::NotFound:
            return "gone";
        case OpenError::None:
        case OpenError::Other:
            break;
    }
    // None ends here too, so a platform that returns no device and sets no error still gets a
    // wording.
    return "busy or refused";
}

// The trace's words for an interface that was opened.
std::string traceVerdict(const ExaminedInterface& examined) {
    switch (examined.verdict) {
        case Verdict::Unit:
            return "kept as unit " + std::to_string(examined.unitNumber);
        case Verdict::TableFull:
            return "skipped: the table is full";
        case Verdict::Held:
            return "skipped: in use by another program";
        case Verdict::NotAUnit:
        case Verdict::AccessDenied:
        case Verdict::NotOpened:
            break;
    }
    // These three verdicts have their wording in why, which findUnits fills before it asks for
    // this text.
    return "skipped: " + examined.why;
}

// What discovery made of one interface, for a user who asks why a unit is not listed.
void logExamined(const ExaminedInterface& examined) {
    // Leaves before the line is built, so no string work is done here while debug logging is off.
    if (!core::logEnabled(core::LogArea::usb, core::LogLevel::debug)) return;
    std::string line = core::printableText(examined.path);
    if (!examined.productName.empty())
        line += " \"" + core::printableText(examined.productName) + "\"";
    core::logLine(core::LogArea::usb, core::LogLevel::debug, line + ": " + traceVerdict(examined));
}

// How far the slowest recent reply counts: it decays by an eighth of the gap per faster reply.
std::chrono::microseconds decayedLatency(std::chrono::microseconds slowest,
                                         std::chrono::microseconds observed) {
    // A slower reply counts in full at once, a faster one pulls the figure down gradually: from 80
    // ms, a reply of 100 ms gives 100 ms, while one of 8 ms gives 80 - 72 / 8 = 71 ms.
    if (observed >= slowest) return observed;
    return slowest - (slowest - observed) / 8;
}

}  // namespace

// Keeps the low byte of each code unit and drops the high one, so U+00E9 becomes E9, but U+0154
// becomes 54, the letter T. A low byte of zero ends the name, which goes for U+0100 as well as for
// the terminator.
std::string narrowProductString(const std::u16string& product) {
    std::string name;
    for (std::size_t i = 0; i < product.size() && i < kProductStringUnits; ++i) {
        const auto low = static_cast<unsigned char>(product[i] & 0xFF);
        if (low == 0) break;
        name.push_back(static_cast<char>(low));
    }
    return name;
}

// The tables start with one element because slot 0 belongs to no unit: unit numbers count from 1
// and index them directly.
UsbLink::UsbLink(HidPlatform& platform)
    : m_platform(platform),
      m_clock(platform.clock()),
      m_trace(platform.wireTrace()),
      m_unitHandles(1),
      m_unitPaths(1),
      m_unitLengths(1) {}

UsbLink::~UsbLink() = default;

Discovery UsbLink::findUnits() {
    // The previous discovery's handles close before anything is opened again.
    m_current = nullptr;
    m_unitHandles.clear();
    m_unitHandles.resize(1);
    // The locks go after the handles, so another program cannot gain a unit's lock while this one
    // still has the unit open. m_timing is left alone: a reply owed by a unit is still remembered
    // when the same path is found again.
    m_unitLocks.clear();
    m_unitPaths.assign(1, std::string());
    m_unitLengths.assign(1, ReportLengths{});
    m_unitCount = 0;
    m_unitsFound = false;

    Discovery found;
    if (m_trace) m_trace->discoveryStarted();
    for (const HidInterfaceInfo& info : m_platform.enumerateInterfaces()) {
        ExaminedInterface examined{info.path, info.ids, {}, Verdict::NotOpened, {}, 0};
        m_currentPath = info.path;
        OpenError error = OpenError::None;
        std::unique_ptr<HidDevice> device = m_platform.open(info.path, &error);
        if (!device) {
            if (m_trace) m_trace->openFailed(info.path, info.ids, error);
            // AccessDenied is kept for an interface that enumeration already identified as a unit.
            // Without IDs the same error gives NotOpened, with the reason still in why.
            const bool unitIds = info.ids && isUnitIds(*info.ids);
            examined.verdict = error == OpenError::PermissionDenied && unitIds
                                   ? Verdict::AccessDenied
                                   : Verdict::NotOpened;
            examined.why = openFailure(error);
            logExamined(examined);
            found.interfaces.push_back(std::move(examined));
            continue;
        }
        // What the open device reports replaces the IDs from enumeration, even when it reports
        // none.
        examined.ids = device->ids();
        if (const auto product = device->productString()) {
            examined.productName = narrowProductString(*product);
        }
        // The lock is tried last, so none is taken for an interface that is not a unit or that the
        // table has no room for.
        if (auto whyNot = notAUnit(examined.ids, examined.productName)) {
            examined.verdict = Verdict::NotAUnit;
            examined.why = std::move(*whyNot);
        } else if (m_unitCount >= kMaxUnits) {
            examined.verdict = Verdict::TableFull;
            examined.why = "the unit table is full";
        } else if (auto holder = lockUnit(info.path)) {
            examined.verdict = Verdict::Held;
            examined.why = std::move(*holder);
        } else {
            // Slot 0 is already there, so the raised count is also the index the pushes below
            // fill: the first unit is number 1 at index 1.
            ++m_unitCount;
            examined.verdict = Verdict::Unit;
            examined.unitNumber = m_unitCount;
            m_unitHandles.push_back(std::move(device));
            m_unitPaths.push_back(info.path);
            m_unitLengths.push_back(ReportLengths{});
            // Creates the timing entry that portOf looks up later; an existing one stays as it is.
            m_timing[info.path];
        }
        if (m_trace) {
            m_trace->interfaceFound(info.path, examined.ids, examined.productName,
                                    traceVerdict(examined));
        }
        // Anything not kept in the table closes here.
        device.reset();
        logExamined(examined);
        // The move comes last, since the trace and the log above still read examined.
        found.interfaces.push_back(std::move(examined));
    }

    // Unit 1 becomes current without a call to chooseUnit. If its lengths cannot be read here,
    // nothing is lost, as exchangeOn asks again before each command.
    if (m_unitCount > 0) {
        m_unitsFound = true;
        m_current = m_unitHandles[1].get();
        m_currentPath = m_unitPaths[1];
        Port port{m_current, m_currentPath, m_lengths, m_timing[m_currentPath], {}, {}, false};
        refreshReportLengths(port);
    }
    if (m_trace) m_trace->discoveryDone(m_unitCount, m_replyLimit);
    core::logLine(core::LogArea::usb, core::LogLevel::debug,
                  "looked for units: " + std::to_string(found.interfaces.size()) +
                      " HID interface(s), " + std::to_string(m_unitCount) + " unit(s) kept");
    return found;
}

// A unit another program holds is left to it: who holds it, or nothing when the lock is ours.
std::optional<std::string> UsbLink::lockUnit(const std::string& path) {
    UnitLock::Attempt attempt = UnitLock::acquire(path);
    if (attempt.busy) {
        std::string holder = describeHolder(*attempt.busy);
        if (m_trace) m_trace->unitBusy(path, holder);
        return holder;
    }
    // An entry goes in even when the path needs no lock, because releaseUnitsExcept expects the
    // lock of unit j at index j - 1.
    m_unitLocks.push_back(std::move(attempt.lock));
    return std::nullopt;
}

// Closes and unlocks the other units but leaves the count, their numbers and their paths in place,
// so a later exchangeWith on one of them finds no device and sends nothing. A k outside the table
// releases all of them.
void UsbLink::releaseUnitsExcept(int k) {
    for (int j = 1; j <= m_unitCount; ++j) {
        if (j == k) continue;
        const auto index = static_cast<std::size_t>(j);
        // m_current does not own the device, so it is cleared before the reset would leave it
        // dangling.
        if (m_current == m_unitHandles[index].get()) m_current = nullptr;
        m_unitHandles[index].reset();
        // Discovery takes one lock per kept unit, in the units' order.
        if (index - 1 < m_unitLocks.size()) m_unitLocks[index - 1] = UnitLock();
    }
}

// A number outside the table is still remembered in m_chosenUnit but leaves no unit current.
// Choosing a released unit also gives a null m_current, since its handle is empty.
void UsbLink::chooseUnit(int number) {
    m_chosenUnit = number;
    if (number < 1 || number > m_unitCount) {
        m_current = nullptr;
        return;
    }
    const auto k = static_cast<std::size_t>(number);
    m_current = m_unitHandles[k].get();
    m_currentPath = m_unitPaths[k];
}

// The reference holds until findUnits next refills the table. A number outside the table gets a
// shared empty string, so there is something to refer to.
const std::string& UsbLink::unitPath(int k) const {
    static const std::string kNone;
    if (k < 1 || k > m_unitCount) return kNone;
    return m_unitPaths[static_cast<std::size_t>(k)];
}

// False means that port.lengths still holds what an earlier call read, or zeros when none
// succeeded.
bool UsbLink::refreshReportLengths(Port& port) {
    if (!port.device) return false;
    const std::optional<ReportLengths> lengths = port.device->reportLengths();
    if (!lengths) return false;  // the unit is gone: the previous lengths stay
    port.lengths = *lengths;
    return true;
}

// Talks to the current unit. When there is none although units were found, exchangeOn gives Failed
// if m_lengths was read before and Skipped if it is still zero.
Reply UsbLink::exchange(std::string_view command) {
    if (!m_unitsFound) {
        if (m_trace) m_trace->notSent({}, command, "no unit found");
        return {};
    }
    Port port{m_current, m_currentPath, m_lengths, m_timing[m_currentPath], {}, {}, false};
    return exchangeOn(port, command);
}

// Gathers the state of unit k without making it the current one. The deadline and the first wait
// start empty and are set later, by exchangeOn and the exchangeWith that takes a first wait.
std::optional<UsbLink::Port> UsbLink::portOf(int k) {
    if (k < 1 || k > m_unitCount) return std::nullopt;
    const auto index = static_cast<std::size_t>(k);
    const auto timing = m_timing.find(m_unitPaths[index]);
    if (timing == m_timing.end()) return std::nullopt;
    return Port{m_unitHandles[index].get(),
                m_unitPaths[index],
                m_unitLengths[index],
                timing->second,
                {},
                {},
                false};
}

Reply UsbLink::exchangeWith(int k, std::string_view command) {
    auto port = portOf(k);
    if (!port) {
        if (m_trace) m_trace->notSent({}, command, "no unit found");
        return {};
    }
    return exchangeOn(*port, command);
}

// When unfinished comes back true, the NoAnswer returned is provisional: the reply is still owed,
// and finishExchange(k) waits for the rest. firstWait shortens the read of the reply, not the
// settling of an earlier one or the write.
Reply UsbLink::exchangeWith(int k, std::string_view command, std::chrono::milliseconds firstWait,
                            bool& unfinished) {
    unfinished = false;
    auto port = portOf(k);
    if (!port) {
        if (m_trace) m_trace->notSent({}, command, "no unit found");
        return {};
    }
    port->firstWait = firstWait;
    Reply reply = exchangeOn(*port, command);
    unfinished = port->unfinished;
    return reply;
}

// Waits out what is left of a read that readReply broke off after firstWait. If that read had 380
// ms and 50 ms are gone, it waits up to 330 ms. Called after the deadline, it still polls with a
// zero wait and picks up a report that has already arrived.
Reply UsbLink::finishExchange(int k) {
    auto port = portOf(k);
    if (!port) return {};
    UnitTiming& t = port->timing;
    if (!t.unfinishedUntil || !port->device || port->lengths.input <= 0) {
        return emptyReply(*port, ExchangeResult::NoAnswer);
    }
    const TimePoint until = *t.unfinishedUntil;
    const bool fullWait = t.unfinishedFullWait;
    // Cleared before the read, so a second call does not wait again for the same reply.
    t.unfinishedUntil.reset();
    const auto left = std::max<std::chrono::microseconds>(
        std::chrono::duration_cast<std::chrono::microseconds>(until - m_clock.now()),
        std::chrono::microseconds(0));
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(port->lengths.input - 1), 0);
    switch (
        port->device->read(payload, std::chrono::ceil<std::chrono::milliseconds>(left)).status) {
        case ReadStatus::Ok:
            heard(t);
            return performed(t, std::move(payload));
        case ReadStatus::Timeout:
            // The same bookkeeping as a timeout in readReply. owedSince stays set, so the next
            // exchange looks for this reply before it writes.
            t.silent = true;
            if (fullWait) t.fullLimitSpent = m_clock.now();
            return emptyReply(*port, ExchangeResult::NoAnswer);
        case ReadStatus::Failed:
            break;
    }
    t.owedSince.reset();
    return emptyReply(*port, ExchangeResult::Failed);
}

Reply UsbLink::exchangeOn(Port& port, std::string_view command) {
    refreshReportLengths(port);
    // Lengths never read give no report size to work with.
    if (port.lengths.input <= 0 || port.lengths.output <= 0) return {};
    // Reached when the lengths are known but the handle is gone, for instance after
    // releaseUnitsExcept.
    if (!port.device) return emptyReply(port, ExchangeResult::Failed);
    UnitTiming& t = port.timing;
    // While a stuck write is still running the device takes no other write and its reads fail, so
    // the exchange ends here without touching the timing state.
    if (t.writeStuck) {
        if (port.device->writePending()) {
            if (m_trace) m_trace->notSent(port.path, command, "a write is still stuck");
            return emptyReply(port, ExchangeResult::Failed);
        }
        // The stuck write has returned just now, and its command may have reached the unit: its
        // reply is owed from here on.
        t.writeStuck = false;
        t.owedSince = m_clock.now();
        t.owedWaitSpent = false;
    }
    // The whole exchange, waits and write included, holds the window at most one reply limit.
    port.deadline = m_clock.now() + m_replyLimit;
    Reply reply;
    // Nothing here matches a reply to its command, so an earlier reply must be out of the way
    // before a new command goes out; otherwise it would be read as the new answer. A value
    // returned means that nothing may be written now.
    if (const auto unsettled = settleOwedReply(port)) {
        if (m_trace && *unsettled == ExchangeResult::NoAnswer) {
            m_trace->notSent(port.path, command, "the previous reply is still owed");
        }
        reply = emptyReply(port, *unsettled);
    } else if (!writeCommand(port, command)) {
        reply = emptyReply(port, ExchangeResult::Failed);
    } else {
        reply = readReply(port);
    }
    return reply;
}

// A spent deadline gives zero rather than a negative wait. With a 500 ms reply limit of which
// settling and writing took 120 ms, 380 ms are left.
std::chrono::microseconds UsbLink::remaining(const Port& port) const {
    if (!port.deadline) return m_replyLimit;
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(*port.deadline - m_clock.now());
    return std::max(left, std::chrono::microseconds(0));
}

std::chrono::microseconds UsbLink::shortLimit(const UnitTiming& t) const {
    // Twice the slowest recent reply and a little slack keeps an 8 ms unit in step after a miss.
    const auto adaptive = 2 * t.latency + std::chrono::microseconds(2000);
    const std::chrono::microseconds full = m_replyLimit;
    // A latency of 8 ms gives 2 x 8 + 2 = 18 ms before the bounds. kSilentUnitLimit raises a
    // smaller value; kLongestShortLimit and the reply limit then cap the result, even below that
    // minimum.
    return std::min({std::max<std::chrono::microseconds>(adaptive, kSilentUnitLimit),
                     std::chrono::microseconds(kLongestShortLimit), full});
}

// Keeps a mute unit from costing a full reply limit per command. The full wait is refused after an
// unanswered command until heard clears silent, and also for two reply limits after a full wait
// ran out: with a 500 ms limit, one that ended at 2.0 s rules out the next until 3.0 s, even if
// the unit answers in between.
bool UsbLink::fullWaitAllowed(const UnitTiming& t) const {
    const bool budgetSpent =
        t.fullLimitSpent && m_clock.now() - *t.fullLimitSpent < 2 * m_replyLimit;
    return !t.silent && !budgetSpent;
}

// Called for a report that came in, on time or late. A late one therefore raises the latency and
// with it later short limits, within their bounds. When nothing is owed, as for a second drained
// report, the latency stays unchanged.
void UsbLink::heard(UnitTiming& t) {
    if (t.owedSince) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::microseconds>(m_clock.now() - *t.owedSince);
        t.latency = decayedLatency(t.latency, waited);
    }
    t.owedSince.reset();
    t.silent = false;
}

// nullopt means that a command may be written, NoAnswer that an earlier reply may still come,
// Failed that a read failed.
std::optional<ExchangeResult> UsbLink::settleOwedReply(Port& port) {
    UnitTiming& t = port.timing;
    std::vector<std::uint8_t> stale(static_cast<std::size_t>(std::max(port.lengths.input - 1, 64)));
    // Reports already waiting are late answers to earlier commands: thrown away.
    for (int i = 0; i < kMaxStaleReports; ++i) {
        // A zero limit takes just what has already arrived; a timeout here means that the queue is
        // empty.
        const ReadStatus status = port.device->read(stale, std::chrono::milliseconds(0)).status;
        if (status == ReadStatus::Failed) {
            core::logLine(core::LogArea::usb, core::LogLevel::debug,
                          core::printableText(port.path) + ": the read failed (the unit is gone)");
            t.owedSince.reset();  // the device is gone, and with it the reply it owed
            return ExchangeResult::Failed;
        }
        if (status == ReadStatus::Timeout) break;
        if (m_trace) m_trace->lateReplyDrained(port.path);
        heard(t);
    }
    if (!t.owedSince) return std::nullopt;
    const TimePoint deadline = *t.owedSince + m_replyLimit;
    const TimePoint now = m_clock.now();
    if (now >= deadline) {
        t.owedSince.reset();  // past its deadline: it will not come any more
        return std::nullopt;
    }
    // One wait per owed reply: further commands before its deadline get NoAnswer straight after
    // the drain above instead of waiting again.
    if (t.owedWaitSpent) return ExchangeResult::NoAnswer;
    t.owedWaitSpent = true;
    const auto untilDeadline =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    // With a 500 ms reply limit and a write that returned at 0, an exchange at 480 ms is 20 ms
    // from the deadline. A short limit of 30 ms is cut to 20, and a timeout then clears the debt;
    // one of 10 ms leaves it and gives NoAnswer. The read below rounds up, since rounding down
    // would end the wait early.
    const auto wait = std::min<std::chrono::microseconds>(shortLimit(t), untilDeadline);
    switch (port.device->read(stale, std::chrono::ceil<std::chrono::milliseconds>(wait)).status) {
        case ReadStatus::Ok:
            if (m_trace) m_trace->lateReplyDrained(port.path);
            heard(t);
            return std::nullopt;
        case ReadStatus::Timeout:
            // A wait that ran to the reply's deadline leaves nothing owed, even when the system's
            // timer ended it a little before the steady clock got there.
            if (wait == untilDeadline) {
                t.owedSince.reset();
                return std::nullopt;
            }
            return ExchangeResult::NoAnswer;
        case ReadStatus::Failed:
            break;
    }
    t.owedSince.reset();
    return ExchangeResult::Failed;
}

Reply UsbLink::emptyReply(const Port& port, ExchangeResult result) {
    Reply reply;
    reply.result = result;
    reply.bytes.assign(static_cast<std::size_t>(port.lengths.input - 1), 0);
    return reply;
}

// Must run straight after the read, because the instants taken here stand for the reply's arrival.
// They come from the system's clocks, whereas the deadlines are kept in m_clock.
Reply UsbLink::performed(const UnitTiming& t, std::vector<std::uint8_t> payload) {
    const auto read = std::chrono::steady_clock::now();
    const auto readWall = std::chrono::system_clock::now();
    Reply reply = makeReply(ExchangeResult::Performed, std::move(payload));
    reply.wire = WireInstants{t.writtenAt, t.writtenWallAt, read, readWall};
    return reply;
}

// False covers both a failed and a stuck write. The stuck one is remembered in writeStuck, so that
// exchangeOn holds back further commands until it has returned.
bool UsbLink::writeCommand(Port& port, std::string_view command) {
    if (!port.device || port.lengths.output <= 0) return false;
    const auto report = commandReport(command, static_cast<std::size_t>(port.lengths.output));
    UnitTiming& t = port.timing;
    const auto limit = std::chrono::ceil<std::chrono::milliseconds>(remaining(port));
    t.writtenAt = std::chrono::steady_clock::now();
    t.writtenWallAt = std::chrono::system_clock::now();
    // At least 1 ms is given even when settling used up the exchange's time. readReply may then be
    // left with a zero wait and takes just what is already there.
    switch (port.device->writeWithin(report, std::max(limit, std::chrono::milliseconds(1)))) {
        case WriteStatus::Ok:
            if (const auto began = port.device->lastWriteBegan()) {
                t.writtenAt = began->steady;
                t.writtenWallAt = began->wall;
            }
            // Counted from the write's return, so a slow write neither eats into the owed reply's
            // deadline nor counts as latency.
            t.owedSince = m_clock.now();
            t.owedWaitSpent = false;
            return true;
        case WriteStatus::Stuck:
            core::logLine(core::LogArea::usb, core::LogLevel::debug,
                          core::printableText(port.path) + ": the write is stuck");
            t.writeStuck = true;
            return false;
        case WriteStatus::Failed:
            core::logLine(core::LogArea::usb, core::LogLevel::debug,
                          core::printableText(port.path) + ": the write failed");
            break;
    }
    return false;
}

Reply UsbLink::readReply(Port& port) {
    if (!port.device || port.lengths.input <= 0) return {};
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(port.lengths.input - 1), 0);
    UnitTiming& t = port.timing;
    const bool fullWait = fullWaitAllowed(t);
    const auto limit = std::min<std::chrono::microseconds>(fullWait ? m_replyLimit : shortLimit(t),
                                                           remaining(port));
    if (m_trace && !fullWait) m_trace->shortLimit(port.path, limit);
    const TimePoint readDeadline = m_clock.now() + limit;
    // With 380 ms allowed, a firstWait of 50 ms makes the read partial, and readDeadline keeps the
    // other 330 ms for finishExchange. A firstWait of 400 ms changes nothing.
    const bool partial = port.firstWait && std::chrono::microseconds(*port.firstWait) < limit;
    const std::chrono::microseconds wait = partial ? *port.firstWait : limit;
    const ReadResult result =
        port.device->read(payload, std::chrono::ceil<std::chrono::milliseconds>(wait));
    switch (result.status) {
        case ReadStatus::Ok:
            heard(t);
            return performed(t, std::move(payload));
        case ReadStatus::Timeout:
            // The unit does not count as silent yet, as its time is not up. owedSince stays set,
            // so the reply is still looked for if a new exchange comes before finishExchange.
            if (partial) {
                // The rest of the wait is finishExchange's, on a thread that may wait.
                t.unfinishedUntil = readDeadline;
                t.unfinishedFullWait = fullWait;
                port.unfinished = true;
                return emptyReply(port, ExchangeResult::NoAnswer);
            }
            core::logLine(
                core::LogArea::usb, core::LogLevel::debug,
                core::printableText(port.path) + ": no reply within " +
                    std::to_string(std::chrono::ceil<std::chrono::milliseconds>(limit).count()) +
                    " ms");
            // Later exchanges get the short limit until a report arrives. The reply stays owed,
            // and settleOwedReply deals with it first.
            t.silent = true;
            if (fullWait) t.fullLimitSpent = m_clock.now();
            return emptyReply(port, ExchangeResult::NoAnswer);
        case ReadStatus::Failed:
            break;
    }
    core::logLine(core::LogArea::usb, core::LogLevel::debug,
                  core::printableText(port.path) + ": the read failed (the unit is gone)");
    t.owedSince.reset();  // the device is gone, and with it the reply it owed
    return emptyReply(port, ExchangeResult::Failed);
}

}  // namespace usb
