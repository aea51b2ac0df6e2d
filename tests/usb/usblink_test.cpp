/*
 * Drives UsbLink through discovery and command exchange without hardware. A recording platform
 * captures the exact report bytes written, and a simulated bus supplies units that answer, stay
 * silent, vanish or refuse to open. A test first sets up the bus, then calls findUnits, which
 * examines the interfaces, keeps handles for the units and makes unit 1 current; exchange then
 * works on the chosen unit. The result tells outcomes apart where the text cannot: Skipped has no
 * bytes, while Failed and NoAnswer carry a payload of zeros. Handles found by one discovery are
 * replaced by the next, which is also how a lost unit comes back.
 */
#include "usb/usblink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim/simhidplatform.h"

namespace {

using namespace std::chrono_literals;
using usb::ExchangeResult;

// Every interface a discovery examined, as "verdict product name", in enumeration order.
std::vector<std::string> examined(const usb::Discovery& found) {
    // Turns the verdicts into plain lines so that a whole discovery can be compared with one list,
    // order included. The unit number appears just for units, and the reason is left out for
    // denied access and a full table.
    std::vector<std::string> lines;
    for (const usb::ExaminedInterface& i : found.interfaces) {
        switch (i.verdict) {
            case usb::Verdict::Unit:
                lines.push_back("unit " + std::to_string(i.unitNumber) + " " + i.productName);
                break;
            case usb::Verdict::Held:
                lines.push_back("held by " + i.why);
                break;
            case usb::Verdict::AccessDenied:
                lines.push_back("access denied");
                break;
            case usb::Verdict::NotOpened:
                lines.push_back("not opened: " + i.why);
                break;
            case usb::Verdict::NotAUnit:
                lines.push_back("not a unit: " + i.why + ": " + i.productName);
                break;
            case usb::Verdict::TableFull:
                lines.push_back("table full " + i.productName);
                break;
        }
    }
    return lines;
}

// Takes the names from units(), the accepted interfaces, where examined() also covers the rejected
// ones.
std::vector<std::string> unitNames(const usb::Discovery& found) {
    std::vector<std::string> names;
    for (const usb::ExaminedInterface& unit : found.units()) names.push_back(unit.productName);
    return names;
}

// One interface that records every report written and answers with a fixed payload.
struct RecordingDevice : usb::HidDevice {
    usb::ReportLengths lengths{65, 65};
    // Points into the platform that opened the device and is not owned. The platform must outlive
    // the device, which holds in the tests because it is declared before the link.
    std::vector<std::vector<std::uint8_t>>* writes = nullptr;
    std::vector<std::uint8_t> reply;

    // These IDs and the product string make discovery accept the device as a unit; with others the
    // link would have nothing to write to.
    std::optional<usb::UsbIds> ids() override { return usb::UsbIds{0x04D8, 0x003F}; }
    std::optional<std::u16string> productString() override { return u"QUOR-2-20"; }
    std::optional<usb::ReportLengths> reportLengths() override { return lengths; }
    bool write(std::span<const std::uint8_t> report) override {
        writes->emplace_back(report.begin(), report.end());
        return true;
    }
    usb::ReadResult read(std::span<std::uint8_t> buffer, std::chrono::milliseconds limit) override {
        // A zero limit is how the link asks for stale replies before a command. The canned reply
        // does not run out, so handing it over here would make it look like a leftover each time.
        if (limit.count() == 0) return {usb::ReadStatus::Timeout, 0};
        // The reply is copied without a report ID, since read delivers the payload alone. The
        // smaller of the two sizes keeps the copy inside the buffer.
        const std::size_t n = std::min(buffer.size(), reply.size());
        std::copy_n(reply.begin(), n, buffer.begin());
        return {usb::ReadStatus::Ok, static_cast<int>(n)};
    }
};

struct RecordingPlatform : usb::HidPlatform {
    usb::ReportLengths lengths{65, 65};
    std::vector<std::vector<std::uint8_t>> writes;
    std::vector<std::string> enumerate() override { return {"rec:0"}; }
    std::unique_ptr<usb::HidDevice> open(const std::string&, usb::OpenError* error) override {
        *error = usb::OpenError::None;
        auto device = std::make_unique<RecordingDevice>();
        device->lengths = lengths;
        device->writes = &writes;
        device->reply = {'O', 'K'};
        return device;
    }
};

// Builds the expected report: byte 0 stays zero as the report ID, the payload starts at byte 1 and
// zeros fill the rest. For "?" and 65 that is 0, 0x3F and 63 zeros. The payload must be at least
// one byte shorter than the length, because the loop writes at i + 1.
std::vector<std::uint8_t> report(std::string_view payload, std::size_t length) {
    std::vector<std::uint8_t> bytes(length, 0);
    for (std::size_t i = 0; i < payload.size(); ++i)
        bytes[i + 1] = static_cast<std::uint8_t>(payload[i]);
    return bytes;
}

TEST(UsbLinkWrite, ReportBytesForCommands) {
    const std::string seventy(70, 'A');
    struct Case {
        const char* name;
        std::string command;
        int length;
        std::vector<std::uint8_t> expected;
    };
    // The payload taken is the smaller of 64 and the report length less one. "F12345.678" has 10
    // characters, but a length of 9 leaves room for 8, giving "F12345.6". A length of 129 would
    // leave room for 128, yet 64 are sent and the last 64 bytes stay zero.
    const std::vector<Case> cases = {
        {"status", "?", 65, report("?", 65)},
        {"read location", "R0000", 65, report("R0000", 65)},
        {"empty command still sends a report", "", 65, report("", 65)},
        {"only 64 characters fit", seventy, 65, report(std::string(64, 'A'), 65)},
        {"short report cuts at L-1", "F12345.678", 9, report("F12345.6", 9)},
        {"longer report still takes 64", seventy, 129, report(std::string(64, 'A'), 129)},
        // Program text is Latin-1: every byte goes out as itself, none becomes "?".
        {"Latin-1 character as its byte", "L\xE9", 65, report("L\xE9", 65)},
        {"high bytes unchanged", "F2000\xB5\x80\xFF", 65, report("F2000\xB5\x80\xFF", 65)},
    };
    for (const auto& c : cases) {
        RecordingPlatform platform;
        // Just the output length varies; the input length stays 65 so that the reply side is the
        // same in all cases.
        platform.lengths = {65, c.length};
        usb::UsbLink link(platform);
        link.findUnits();
        EXPECT_EQ(link.exchange(c.command).result, ExchangeResult::Performed) << c.name;
        // A single write after both discovery and exchange shows that discovery sends nothing to a
        // unit and that a long command is cut, not split over several reports.
        ASSERT_EQ(platform.writes.size(), 1u) << c.name;
        EXPECT_EQ(platform.writes[0], c.expected) << c.name;
    }
}

// A bus of simulated units that answer at once and a link.
struct SimFixture : ::testing::Test {
    // The platform is declared before the link because the link is built from it and must be
    // destroyed first.
    sim::SimHidPlatform platform;
    usb::UsbLink link{platform};

    SimFixture() {
        platform.setDefaultLatency(0us);
        // The short limit keeps tests with silent units quick. It must stay below the 30 ms
        // latency that the stale reply test relies on.
        link.setReplyTimeLimit(20ms);
    }
    sim::UnitConfig named(std::string product) {
        sim::UnitConfig config;
        config.productString = std::move(product);
        return config;
    }
};

using UsbLinkExchange = SimFixture;

TEST_F(UsbLinkExchange, ShortReplyFillsWholeReportWithZeros) {
    sim::UnitConfig config;
    config.temperature = "35.2";
    platform.addUnit(config);
    link.findUnits();
    const usb::Reply reply = link.exchange("T");
    EXPECT_EQ(reply.result, ExchangeResult::Performed);
    std::vector<std::uint8_t> expected = {'3', '5', '.', '2'};
    // An input length of 65 includes the report ID, which leaves 64 payload bytes. The bytes keep
    // their trailing zeros, while the text ends before the first of them.
    expected.resize(64, 0);
    EXPECT_EQ(reply.bytes, expected);
    EXPECT_EQ(reply.text, "35.2");
    EXPECT_EQ(link.reportLengths().input, 65);
}

// Reply bytes read as the characters with their codes, up to the first zero byte.
TEST(ReplyText, BytesAreLatin1UpToTheFirstZero) {
    // The text stops at the first zero, so the 'x' after it is lost there, but unitChars keeps all
    // six bytes. The expected string needs its explicit length, since a plain literal would also
    // end at that zero. A reply that begins with zero has an empty text even if more bytes follow.
    const usb::Reply reply =
        usb::makeReply(ExchangeResult::Performed, {'L', 0xE9, 0xFF, 0, 'x', 0});
    EXPECT_EQ(reply.text, "L\xE9\xFF");
    EXPECT_EQ(usb::unitChars(reply.bytes), std::string("L\xE9\xFF\0x\0", 6));
    EXPECT_EQ(usb::makeReply(ExchangeResult::NoAnswer, {0, 'a'}).text, "");
}

// Two ways to have nothing to send: no unit at all, and a listed unit whose report lengths are
// zero. Both give empty bytes rather than 64 zeros, and the bus log confirms that no command left
// the link.
TEST_F(UsbLinkExchange, SkippedExchangesSendNothingAndHaveNoBytes) {
    struct Case {
        const char* name;
        bool addUnit;
        usb::ReportLengths lengths;
    };
    const Case cases[] = {
        {"no unit listed", false, {65, 65}},
        {"report lengths never read", true, {0, 0}},
    };
    for (const auto& c : cases) {
        sim::SimHidPlatform bus;
        bus.setDefaultLatency(0us);
        // The lengths are changed before findUnits, which is when the link reads them.
        if (c.addUnit) bus.setReportLengths(bus.addUnit(), c.lengths);
        usb::UsbLink l(bus);
        l.findUnits();
        const usb::Reply reply = l.exchange("R0000");
        EXPECT_EQ(reply.result, ExchangeResult::Skipped) << c.name;
        EXPECT_TRUE(reply.bytes.empty()) << c.name;
        EXPECT_EQ(reply.text, "") << c.name;
        EXPECT_TRUE(bus.commandLog().empty()) << c.name;
    }
}

// The text is as empty as after a skipped exchange, so a caller has to look at the result to know
// that a command was sent and went unanswered.
TEST_F(UsbLinkExchange, UnitThatNeverAnswersGivesEmptyLookingReply) {
    const int k = platform.addUnit();
    platform.setNeverAnswers(k, true);
    link.findUnits();
    const usb::Reply reply = link.exchange("?");
    EXPECT_EQ(reply.result, ExchangeResult::NoAnswer);
    EXPECT_EQ(reply.bytes, std::vector<std::uint8_t>(64, 0));
    EXPECT_EQ(reply.text, "");
}

// Losing a unit does not change what the link has listed: the units still count as found and the
// lengths stay. Plugging it back does not revive the open handle either; another findUnits has to
// open the unit again.
TEST_F(UsbLinkExchange, UnitUnpluggedAfterDiscoveryFailsQuietly) {
    const int k = platform.addUnit();
    link.findUnits();
    platform.unplug(k);
    const usb::Reply reply = link.exchange("?");
    EXPECT_EQ(reply.result, ExchangeResult::Failed);
    EXPECT_EQ(reply.bytes, std::vector<std::uint8_t>(64, 0));
    EXPECT_TRUE(link.unitsFound());
    EXPECT_EQ(link.reportLengths().input, 65);  // the last lengths read stay

    platform.plugBack(k);
    EXPECT_EQ(link.exchange("?").result, ExchangeResult::Failed) << "old handle stays dead";
    link.findUnits();
    EXPECT_EQ(link.exchange("?").result, ExchangeResult::Performed);
}

TEST_F(UsbLinkExchange, StaleReplyIsDrainedBeforeTheNextCommand) {
    sim::UnitConfig config;
    config.status = "01000011";
    config.temperature = "35.2";
    const int k = platform.addUnit(config);
    // The answer is due 30 ms after the command and the link gives up at 20 ms. With the 40 ms
    // sleep on top, it is waiting well before "?" is sent. Without the drain, the second exchange
    // would return "35.2" as the status.
    platform.setCommandLatency(k, "T", 30ms);  // later than the link's 20 ms limit
    link.findUnits();
    EXPECT_EQ(link.exchange("T").result, ExchangeResult::NoAnswer);
    std::this_thread::sleep_for(40ms);  // the late answer to "T" is waiting now
    const usb::Reply reply = link.exchange("?");
    EXPECT_EQ(reply.result, ExchangeResult::Performed);
    EXPECT_EQ(reply.text, "01000011");
}

TEST_F(UsbLinkExchange, CommandsReachTheChosenUnit) {
    platform.addUnit(named("QUOR-A"));
    platform.addUnit(named("VELD-B"));
    link.findUnits();
    EXPECT_EQ(link.exchange("R0000").text, "QUOR-A") << "unit 1 is current after discovery";
    link.chooseUnit(2);
    EXPECT_EQ(link.exchange("R0000").text, "VELD-B");
    EXPECT_EQ(link.chosenUnit(), 2);

    // Choosing a number beyond the list raises no error by itself; the next exchange fails. The
    // log still holds two commands, so nothing was sent to the unit chosen before.
    link.chooseUnit(3);
    const usb::Reply reply = link.exchange("R0000");
    EXPECT_EQ(reply.result, ExchangeResult::Failed);
    EXPECT_EQ(reply.bytes, std::vector<std::uint8_t>(64, 0));
    const std::vector<sim::LoggedCommand> expected = {{1, "R0000"}, {2, "R0000"}};
    EXPECT_EQ(platform.commandLog(), expected);
}

TEST_F(UsbLinkExchange, SoftResetDropsTheUnitUntilTheNextDiscovery) {
    platform.addUnit();
    link.findUnits();
    // The outcome of the reset command itself is not checked. What counts is that the handle is
    // dead afterwards and that a new discovery finds the unit again.
    link.exchange("SR");
    EXPECT_EQ(link.exchange("?").result, ExchangeResult::Failed);
    link.findUnits();
    EXPECT_EQ(link.exchange("?").result, ExchangeResult::Performed);
}

using UsbLinkDiscovery = SimFixture;

// Every interface is examined and given a verdict; only units are listed, in enumeration order,
// under the narrowed product string.
TEST_F(UsbLinkDiscovery, ListsOnlyUnits) {
    using Setup = std::function<void(sim::SimHidPlatform&)>;
    // Returns a step that adds one unit when it is run later. The name is captured by value
    // because the parameter is gone by the time the loop below calls the step.
    auto unit = [](std::string product) {
        return [product](sim::SimHidPlatform& p) {
            sim::UnitConfig c;
            c.productString = product;
            p.addUnit(c);
        };
    };
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<Setup> devices;
        Lines listed;
        Lines examined;
    };
    // Both lists are needed: one shows what was accepted, the other why the rest was not. The IDs
    // are judged before the name, so a device with other IDs and no product string is rejected for
    // its IDs. Names are narrowed to the low byte of each 16-bit character: 0x0100 becomes zero
    // and ends "QUOR" there, while 0x0151 becomes 0x51, the letter Q, and gives "QUOR-9".
    const std::vector<Case> cases = {
        {"one unit", {unit("QUOR-2-20")}, {"QUOR-2-20"}, {"unit 1 QUOR-2-20"}},
        {"two units",
         {unit("QUOR-A"), unit("VELD-B")},
         {"QUOR-A", "VELD-B"},
         {"unit 1 QUOR-A", "unit 2 VELD-B"}},
        {"every model prefix",
         {unit("TARN1"), unit("KIPE2"), unit("QUOR3"), unit("VELD4"), unit("RUSK5")},
         {"TARN1", "KIPE2", "QUOR3", "VELD4", "RUSK5"},
         {"unit 1 TARN1", "unit 2 KIPE2", "unit 3 QUOR3", "unit 4 VELD4", "unit 5 RUSK5"}},
        {"last interface cannot be opened",
         {unit("QUOR-2-20"), [](auto& p) { p.addUnopenableDevice(); }},
         {"QUOR-2-20"},
         {"unit 1 QUOR-2-20", "not opened: busy or refused"}},
        {"unit IDs, foreign product string",
         {[](auto& p) { p.addForeignProductDevice(u"PICkit Serial"); }},
         {},
         {"not a unit: the product string names no unit model: PICkit Serial"}},
        {"unit product string, other IDs",
         {[](auto& p) { p.addLookalikeDevice(u"QUOR-2-20"); }},
         {},
         {"not a unit: not the units' IDs: QUOR-2-20"}},
        {"lower-case prefix",
         {unit("quor-2-20")},
         {},
         {"not a unit: the product string names no unit model: quor-2-20"}},
        {"space before prefix",
         {unit(" QUOR-2-20")},
         {},
         {"not a unit: the product string names no unit model:  QUOR-2-20"}},
        {"name shorter than a prefix",
         {unit("QUO")},
         {},
         {"not a unit: the product string names no unit model: QUO"}},
        {"no product string does not end the search",
         {[](auto& p) { p.addDeviceWithoutProductString(); }, unit("VELD-B")},
         {"VELD-B"},
         {"not a unit: not the units' IDs: ", "unit 1 VELD-B"}},
        {"no product string last",
         {unit("VELD-B"), [](auto& p) { p.addDeviceWithoutProductString(); }},
         {"VELD-B"},
         {"unit 1 VELD-B", "not a unit: not the units' IDs: "}},
        {"low byte zero ends the name",
         {[](auto& p) { p.addForeignProductDevice(std::u16string(u"QUOR") + u'\x0100' + u"X"); }},
         {"QUOR"},
         {"unit 1 QUOR"}},
        {"only the low byte of each unit",
         {[](auto& p) { p.addForeignProductDevice(u"\x0151UOR-9"); }},
         {"QUOR-9"},
         {"unit 1 QUOR-9"}},
    };
    for (const auto& c : cases) {
        sim::SimHidPlatform bus;
        for (const auto& add : c.devices) add(bus);
        usb::UsbLink l(bus);
        const usb::Discovery found = l.findUnits();
        EXPECT_EQ(unitNames(found), c.listed) << c.name;
        EXPECT_EQ(examined(found), c.examined) << c.name;
        EXPECT_EQ(found.unitCount(), static_cast<int>(c.listed.size())) << c.name;
        EXPECT_EQ(l.unitCount(), found.unitCount()) << c.name;
        EXPECT_EQ(l.unitsFound(), !c.listed.empty()) << c.name;
        // Interfaces are opened to be examined, so equal counts show that the handles of rejected
        // ones were closed again.
        EXPECT_EQ(bus.openHandleCount(), l.unitCount()) << c.name;
        for (const usb::ExaminedInterface& u : found.units()) {
            EXPECT_EQ(l.unitPath(u.unitNumber), u.path) << c.name;
        }
    }
}

// Only an interface with the units' IDs refused for access rights is a refused unit: the one the
// operator can mend with the device rule.
TEST_F(UsbLinkDiscovery, PermissionDeniedUnitIsRefusedWithItsPath) {
    // Three interfaces fail to open, and one of them counts as refused. The first has known unit
    // IDs and is denied; the second fails for another reason; the third is denied too, but its IDs
    // cannot be learned without opening it, so nothing shows that it is a unit.
    const std::string locked = platform.addPermissionDeniedUnit();
    platform.addUnopenableDevice();  // locked for another reason: not worth a notice
    sim::DeviceSpec hidden;
    hidden.ids = {0x04D8, 0x003F};
    hidden.openError = usb::OpenError::PermissionDenied;
    hidden.idsKnownBeforeOpen = false;
    platform.addDevice(hidden);
    const usb::Discovery found = link.findUnits();
    ASSERT_EQ(found.refused().size(), 1u);
    EXPECT_EQ(found.refused()[0].path, locked);
    EXPECT_EQ(found.refused()[0].why, "permission denied");
    EXPECT_EQ(examined(found),
              (std::vector<std::string>{"access denied", "not opened: busy or refused",
                                        "not opened: permission denied"}));
    EXPECT_EQ(link.unitCount(), 0);
    EXPECT_EQ(found.unitCount(), 0);
}

// The table holds 32 units. The 33rd is still opened and named, then gets the verdict for a full
// table, and its handle is closed, which leaves 32 open.
TEST_F(UsbLinkDiscovery, AtMost32UnitsAndFurtherOnesClosed) {
    for (int k = 1; k <= 33; ++k) platform.addUnit(named("QUOR-" + std::to_string(k)));
    const usb::Discovery found = link.findUnits();
    EXPECT_EQ(link.unitCount(), 32);
    const std::vector<std::string> names = unitNames(found);
    ASSERT_EQ(names.size(), 32u);
    EXPECT_EQ(names.front(), "QUOR-1");
    EXPECT_EQ(names.back(), "QUOR-32");
    EXPECT_EQ(examined(found).back(), "table full QUOR-33");
    EXPECT_EQ(link.unitPath(32), platform.unitPath(32));
    EXPECT_EQ(platform.openHandleCount(), 32);
}

TEST_F(UsbLinkDiscovery, RepeatedDiscoveriesKeepExactlyUnitCountHandles) {
    const int a = platform.addUnit(named("QUOR-A"));
    platform.addUnit(named("VELD-B"));
    platform.addForeignProductDevice();
    // If a discovery kept the handles of the one before, the open count would grow from 2 to 4 and
    // 6 over these rounds.
    for (int round = 0; round < 3; ++round) {
        const usb::Discovery found = link.findUnits();
        EXPECT_EQ(link.unitCount(), 2);
        EXPECT_EQ(platform.openHandleCount(), 2);
        EXPECT_EQ(found.unitCount(), 2) << "each discovery lists afresh";
    }
    // Unit numbers belong to one discovery. With the first unit gone, the second moves up to
    // number 1 and becomes current.
    platform.unplug(a);
    link.findUnits();
    EXPECT_EQ(link.unitCount(), 1);
    EXPECT_EQ(platform.openHandleCount(), 1);
    EXPECT_EQ(link.currentPath(), link.unitPath(1));

    // The simulator keeps its own numbering, so this is still its unit 2 although the link now
    // lists that unit as 1.
    platform.unplug(2);
    link.findUnits();
    EXPECT_FALSE(link.unitsFound());
    EXPECT_EQ(platform.openHandleCount(), 0);
    // With an empty list the exchange is skipped, not failed as it is when a listed unit has gone.
    EXPECT_EQ(link.exchange("?").result, ExchangeResult::Skipped);
}

}  // namespace
