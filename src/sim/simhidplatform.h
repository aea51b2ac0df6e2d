#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "sim/faultscript.h"
#include "sim/unitmodel.h"
#include "usb/hidplatform.h"

namespace sim {

// Any HID interface that is not a synthesizer unit (mouse, keyboard, a look-alike).
struct DeviceSpec {
    usb::UsbIds ids{0x046D, 0xC52B};
    std::optional<std::u16string> productString = u"USB Receiver";  // nullopt: none
    usb::OpenError openError = usb::OpenError::None;                // None: opens normally
    usb::ReportLengths lengths{65, 65};
    bool idsKnownBeforeOpen = true;  // enumeration reports the IDs without opening
};

// How a unit's replies are spoiled, for soak and robustness tests.
enum class ReplyFault {
    None,
    Binary,     // every reply is replaced by bytes 0x01..0xFF (no NUL), cut to the report
    FullNoNul,  // every reply fills all 64 payload bytes with 'X', no NUL at all
};

// One command as a unit received it, in the order of the whole platform.
struct LoggedCommand {
    int unit = 0;  // unit number as returned by addUnit (1-based)
    std::string command;
    // When the unit took the report; what the commands were is what compares.
    std::chrono::steady_clock::time_point at{};
    bool operator==(const LoggedCommand& other) const {
        return unit == other.unit && command == other.command;
    }
};

// One input report a reader took from a unit, with the command it answers: the test-only record
// that shows whether the link took a reply as the answer to the right command.
struct ReadReply {
    int unit = 0;
    std::string answers;  // the command the unit answered with this report
    bool operator==(const ReadReply&) const = default;
};

// A simulated USB bus of HID interfaces for tests and the demo mode. Interfaces enumerate in the
// order they were added. A unit works through its commands one after the other, as firmware does:
// each takes its latency after the unit is free, and its reply then reaches every handle open on
// the unit, however long ago the read that waited for it gave up. Handles stay valid after the
// platform is gone (they just fail). Time is the platform's clock. Handles of different units may
// be used from threads of their own at once (the bus takes a lock for each look and none across
// a wait); a unit's model, reached through unit(k), is the caller's to keep to one thread.
class SimHidPlatform : public usb::HidPlatform {
  public:
    static constexpr std::chrono::microseconds kDefaultLatency{1000};
    // Reports waiting for a reader beyond this are dropped, as hidraw drops them.
    static constexpr std::size_t kMaxQueuedReports = 64;

    // clock: the time reads, writes and latencies run in (the real steady clock by default).
    explicit SimHidPlatform(core::Clock& clock = core::steadyClock());
    ~SimHidPlatform() override;

    // Adds a unit (vendor 04D8, product 003F, config.productString) at the end of the bus.
    // Returns its unit number: 1 for the first unit added, 2 for the second, ...
    int addUnit(UnitConfig config = {});
    // Adds a non-unit interface at the end of the bus; returns its path.
    std::string addDevice(DeviceSpec spec);
    // Ready-made non-units: a keyboard that cannot be opened (busy), one refused for access
    // rights (with the units' IDs, as a unit without a udev rule looks), the units' IDs with a
    // foreign product string, a unit's product string with other IDs, no product string at all.
    std::string addUnopenableDevice();
    std::string addPermissionDeniedUnit();
    std::string addForeignProductDevice(std::u16string product = u"PICkit Serial");
    std::string addLookalikeDevice(std::u16string product = u"QUOR-2-20");
    std::string addDeviceWithoutProductString();

    int unitCount() const;
    // The model behind unit k (1-based), to read or change its memory.
    UnitModel& unit(int k);
    const std::string& unitPath(int k) const;

    // Reply latency of unit k; zero makes replies available at once.
    void setLatency(int k, std::chrono::microseconds latency);
    // Latency given to units added from now on.
    void setDefaultLatency(std::chrono::microseconds latency);
    // The latency of one command (as sent, upper case), overriding the unit's latency for it.
    void setCommandLatency(int k, const std::string& command, std::chrono::microseconds latency);
    // A unit that takes commands but never sends an input report.
    void setNeverAnswers(int k, bool never);
    // The next n commands unit k takes get no reply (a busy unit letting a reply pass).
    void muteNextReplies(int k, int n);
    // Unit k withholds the reply to the command it takes as its nth from now (0: the next one).
    void muteReplyToCommand(int k, int n);
    // Unit k answers only one command in n (the first, the (n+1)th, ...); 1 answers all.
    void setAnswersOneIn(int k, int n);
    // Every write to unit k blocks for this long (zero: writes return at once). A bounded write
    // that gives up first leaves the handle stuck until then; the command reaches the unit then.
    void setWriteBlocks(int k, std::chrono::microseconds duration);
    void setReplyFault(int k, ReplyFault fault);
    // The report lengths unit k declares (each including the ID byte).
    void setReportLengths(int k, usb::ReportLengths lengths);

    // Unplugging makes every open handle of unit k fail and hides it from enumeration; plugging
    // back shows it again (old handles stay dead, as with a real replug).
    void unplug(int k);
    void plugBack(int k);
    // As after "SR": open handles of unit k fail; the unit is found again by the next enumeration.
    void softReset(int k);

    // Gives the units the script's faults (replacing any given before), their times counted from
    // now. Throws FaultScriptError, naming the line, for a unit the bus does not have.
    void applyFaults(const FaultScript& script);

    // Handles currently open on any interface of this bus.
    int openHandleCount() const;
    // Every command received by any unit, in order. Kept unless switched off (the demo mode does,
    // so that nothing grows with the number of commands); switching off also stops the units'
    // own logs.
    std::vector<LoggedCommand> commandLog() const;
    void clearCommandLog();
    void keepCommandLogs(bool keep);
    // Every input report taken by a reader, with the command it answers; kept only once asked.
    void recordReadReplies(bool record);
    std::vector<ReadReply> readReplies() const;

    core::Clock& clock() override;

    std::vector<std::string> enumerate() override;
    std::vector<usb::HidInterfaceInfo> enumerateInterfaces() override;
    std::unique_ptr<usb::HidDevice> open(const std::string& path, usb::OpenError* error) override;

    struct Bus;  // shared with open handles

  private:
    std::shared_ptr<Bus> m_bus;
};

// A bus of n units (1..32) for the demo mode: unit 1 with an "ExtXtal" reference and the level
// option, unit 2 with the internal reference and no level option, distinct serial numbers and
// frequency ranges. Latency about 1 ms per reply, like a full-speed unit.
std::unique_ptr<SimHidPlatform> makeDemoPlatform(int n);

}  // namespace sim
