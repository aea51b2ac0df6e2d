#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usb/discovery.h"
#include "usb/exchanger.h"
#include "usb/hidplatform.h"
#include "usb/unitlock.h"

namespace usb {

// The product string narrowed to one byte per character: the low byte of each UTF-16 unit, up to
// the first unit whose low byte is zero, at most 127 characters.
std::string narrowProductString(const std::u16string& product);

// The units: discovery, the unit table, the current unit and the command/reply exchange with it.
// A program finds the units (findUnits), chooses one (chooseUnit; discovery chooses unit 1) and
// exchanges commands with it (exchange); each command is one output report, each reply one input
// report (usb/reply.h says how they become text).
//
// Keeping in step. The protocol carries nothing that ties a reply to its command, so the link
// never writes a command while the reply to an earlier one may still come: it keeps the one reply
// still owed by each unit with its deadline (write time + reply limit). Before writing, reports
// already waiting are drained (a late reply, thrown away); if a reply is still owed and its
// deadline has not passed, the link gives it one short wait and otherwise skips the exchange
// (NoAnswer, nothing written). For a unit whose replies come within the reply limit, every reply
// taken as the answer to a command is therefore the answer to that command.
//
// Freezing the window. A unit that lets a full limit pass is silent: until it is heard again
// (also by a late reply), its reads wait a short limit derived from its observed latency. A
// full-limit wait that expires is spent for two limits: a unit that answers only some commands
// costs about one limit per burst of exchanges, not one per missed reply. A write waits at most
// the reply limit; a device whose write is stuck fails every exchange until the write returns.
class UsbLink : public Exchanger {
  public:
    static constexpr int kMaxUnits = 32;
    static constexpr std::uint16_t kVendorId = 0x04D8;
    static constexpr std::uint16_t kProductId = 0x003F;
    // The shortest wait for a silent unit's reply. A live unit answers within a few polling
    // intervals of 1 ms.
    static constexpr std::chrono::milliseconds kSilentUnitLimit{5};
    // The longest short wait, however slow a unit has been: the NOVO dump's 61 exchanges, which
    // handle no window messages, must stay well within half a reply limit after the first.
    static constexpr std::chrono::milliseconds kLongestShortLimit{100};

    explicit UsbLink(HidPlatform& platform);
    ~UsbLink() override;
    UsbLink(const UsbLink&) = delete;
    UsbLink& operator=(const UsbLink&) = delete;

    // One discovery: closes the previous handles, lists the units, makes unit 1 current. Gives
    // every interface examined with its verdict: the units, those another program holds and
    // why, those refused and why.
    Discovery findUnits();

    // One command to the current unit and its reply. Skipped (nothing sent, no bytes) when no unit
    // was found or its report lengths were never known.
    Reply exchange(std::string_view command) override;
    // The same exchange with unit k (1-based), whichever unit is current. Each unit has its own
    // handle, lengths and timing, so exchanges with different units may run at once on threads
    // of their own; one unit takes one exchange at a time. None may run while the table changes
    // (findUnits, releaseUnitsExcept), nor beside exchange() on the current unit.
    Reply exchangeWith(int k, std::string_view command);
    // The same, its reply waited for at most `firstWait` here. A reply not come by then is still
    // awaited: `unfinished` is set, and finishExchange(k), from any thread, waits out the rest of
    // the reply limit for it. Nothing else may use unit k in between.
    Reply exchangeWith(int k, std::string_view command, std::chrono::milliseconds firstWait,
                       bool& unfinished);
    Reply finishExchange(int k);

    // The unit choice: unit k (1-based) becomes current. Out-of-range k leaves no current handle.
    void chooseUnit(int number);
    // Closes every unit's handle and lock but unit k's, for a program that works with one unit
    // and leaves the others to other programs. The others stay listed and fail when chosen.
    void releaseUnitsExcept(int k);

    void setReplyTimeLimit(std::chrono::milliseconds limit) { m_replyLimit = limit; }
    std::chrono::milliseconds replyTimeLimit() const { return m_replyLimit; }

    int unitCount() const { return m_unitCount; }
    // Whether the last discovery kept any unit.
    bool unitsFound() const { return m_unitsFound; }
    // The device path of the current unit (after a discovery without units: of the last
    // interface seen).
    const std::string& currentPath() const { return m_currentPath; }
    // The device path of unit k (1-based); empty when there is no such unit.
    const std::string& unitPath(int k) const;
    // The report lengths of the current unit as last read.
    ReportLengths reportLengths() const { return m_lengths; }
    // The number last given to chooseUnit.
    int chosenUnit() const { return m_chosenUnit; }

  private:
    using TimePoint = core::Clock::TimePoint;

    // What the link knows of one unit's timing, kept by path across discoveries: Refresh runs
    // discovery twice, and a reply owed before it may still arrive on the new handle.
    struct UnitTiming {
        std::optional<TimePoint> owedSince;  // write time of the one reply still owed
        bool owedWaitSpent = false;          // its one short wait before a write is used up
        bool writeStuck = false;
        bool silent = false;
        std::chrono::microseconds latency{0};  // slowest recent reply, decaying
        std::optional<TimePoint> fullLimitSpent;
        // A reply read left unfinished: until when it may still come, and whether that is a
        // whole reply limit.
        std::optional<TimePoint> unfinishedUntil;
        bool unfinishedFullWait = false;
        // Just before the latest command's report went to the device.
        std::chrono::steady_clock::time_point writtenAt;
        std::chrono::system_clock::time_point writtenWallAt;
    };

    // One unit as an exchange uses it: everything an exchange reads or changes belongs to the
    // unit, so exchanges with different units share nothing but the platform and the trace.
    struct Port {
        HidDevice* device = nullptr;
        const std::string& path;
        ReportLengths& lengths;
        UnitTiming& timing;
        std::optional<TimePoint> deadline;  // the running exchange's one reply limit
        std::optional<std::chrono::milliseconds> firstWait;
        bool unfinished = false;
    };
    std::optional<Port> portOf(int k);

    Reply exchangeOn(Port& port, std::string_view command);
    // Reads the unit's report lengths; false (the previous lengths stay) when it is gone.
    static bool refreshReportLengths(Port& port);
    // Writes the command as one report and owes its reply; false when nothing was written.
    bool writeCommand(Port& port, std::string_view command);
    Reply readReply(Port& port);

    std::chrono::microseconds shortLimit(const UnitTiming& t) const;
    bool fullWaitAllowed(const UnitTiming& t) const;
    // Settles the owed reply before a write: nullopt when the command may be written, otherwise
    // the result of the skipped exchange (NoAnswer while the reply may still come).
    std::optional<ExchangeResult> settleOwedReply(Port& port);
    void heard(UnitTiming& t);
    // A reply of that result whose bytes are all zeros: nothing came.
    static Reply emptyReply(const Port& port, ExchangeResult result);
    // The reply read just now, with the instants of its command's write and its read.
    static Reply performed(const UnitTiming& t, std::vector<std::uint8_t> payload);
    // What is left of the running exchange's one reply limit (a whole limit outside one).
    std::chrono::microseconds remaining(const Port& port) const;

    // Takes the unit's lock; who holds it instead, when another program does.
    std::optional<std::string> lockUnit(const std::string& path);

    HidPlatform& m_platform;
    core::Clock& m_clock;
    WireTrace* m_trace;  // null unless tracing: one branch where the link notes a decision
    // One lock per kept unit; declared before the handles, so it outlives the handle it guards.
    std::vector<UnitLock> m_unitLocks;
    std::vector<std::unique_ptr<HidDevice>> m_unitHandles;  // index 0 unused
    std::vector<std::string> m_unitPaths;                   // index 0 unused
    std::vector<ReportLengths> m_unitLengths;               // index 0 unused; for exchangeWith
    HidDevice* m_current = nullptr;
    std::string m_currentPath;
    int m_unitCount = 0;
    int m_chosenUnit = 0;
    bool m_unitsFound = false;
    ReportLengths m_lengths;
    std::chrono::milliseconds m_replyLimit{1000};
    // Every kept unit's entry is made by findUnits, so exchangeWith only looks entries up.
    std::map<std::string, UnitTiming> m_timing;
};

}  // namespace usb
