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

// What discovery wrote into the window.
struct RecordingView : usb::UnitListView {
    std::vector<std::string> units;
    std::string editText = "(untouched)";
    std::string unitsConnected;
    std::vector<std::string> denied;
    int clears = 0;

    void clearUnits() override {
        units.clear();
        ++clears;
    }
    void addUnit(const std::string& productName) override { units.push_back(productName); }
    void setUnitEditText(const std::string& text) override { editText = text; }
    void setUnitsConnected(const std::string& text) override { unitsConnected = text; }
    void accessDenied(const std::string& path) override { denied.push_back(path); }
};

// One interface that records every report written and answers with a fixed payload.
struct RecordingDevice : usb::HidDevice {
    usb::ReportLengths lengths{65, 65};
    std::vector<std::vector<std::uint8_t>>* writes = nullptr;
    std::vector<std::uint8_t> reply;

    std::optional<usb::UsbIds> ids() override { return usb::UsbIds{0x04D8, 0x003F}; }
    std::optional<std::u16string> productString() override { return u"QUOR-2-20"; }
    std::optional<usb::ReportLengths> reportLengths() override { return lengths; }
    bool write(std::span<const std::uint8_t> report) override {
        writes->emplace_back(report.begin(), report.end());
        return true;
    }
    usb::ReadResult read(std::span<std::uint8_t> buffer, std::chrono::milliseconds limit) override {
        if (limit.count() == 0) return {usb::ReadStatus::Timeout, 0};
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
        platform.lengths = {65, c.length};
        RecordingView view;
        usb::UsbLink link(platform, view);
        link.findUnits();
        EXPECT_EQ(link.exchange(c.command).result, ExchangeResult::Performed) << c.name;
        ASSERT_EQ(platform.writes.size(), 1u) << c.name;
        EXPECT_EQ(platform.writes[0], c.expected) << c.name;
    }
}

// A bus of simulated units that answer at once, a link and a window.
struct SimFixture : ::testing::Test {
    sim::SimHidPlatform platform;
    RecordingView view;
    usb::UsbLink link{platform, view};

    SimFixture() {
        platform.setDefaultLatency(0us);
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
    expected.resize(64, 0);
    EXPECT_EQ(reply.bytes, expected);
    EXPECT_EQ(reply.text, "35.2");
    EXPECT_EQ(link.reportLengths().input, 65);
}

// Reply bytes read as the characters with their codes, up to the first zero byte.
TEST(ReplyText, BytesAreLatin1UpToTheFirstZero) {
    const usb::Reply reply =
        usb::makeReply(ExchangeResult::Performed, {'L', 0xE9, 0xFF, 0, 'x', 0});
    EXPECT_EQ(reply.text, "L\xE9\xFF");
    EXPECT_EQ(usb::unitChars(reply.bytes), std::string("L\xE9\xFF\0x\0", 6));
    EXPECT_EQ(usb::makeReply(ExchangeResult::NoAnswer, {0, 'a'}).text, "");
}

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
        if (c.addUnit) bus.setReportLengths(bus.addUnit(), c.lengths);
        RecordingView v;
        usb::UsbLink l(bus, v);
        l.findUnits();
        const usb::Reply reply = l.exchange("R0000");
        EXPECT_EQ(reply.result, ExchangeResult::Skipped) << c.name;
        EXPECT_TRUE(reply.bytes.empty()) << c.name;
        EXPECT_EQ(reply.text, "") << c.name;
        EXPECT_TRUE(bus.commandLog().empty()) << c.name;
    }
}

TEST_F(UsbLinkExchange, UnitThatNeverAnswersGivesEmptyLookingReply) {
    const int k = platform.addUnit();
    platform.setNeverAnswers(k, true);
    link.findUnits();
    const usb::Reply reply = link.exchange("?");
    EXPECT_EQ(reply.result, ExchangeResult::NoAnswer);
    EXPECT_EQ(reply.bytes, std::vector<std::uint8_t>(64, 0));
    EXPECT_EQ(reply.text, "");
}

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
    link.exchange("SR");
    EXPECT_EQ(link.exchange("?").result, ExchangeResult::Failed);
    link.findUnits();
    EXPECT_EQ(link.exchange("?").result, ExchangeResult::Performed);
}

using UsbLinkDiscovery = SimFixture;

TEST_F(UsbLinkDiscovery, ListsOnlyUnits) {
    using Setup = std::function<void(sim::SimHidPlatform&)>;
    auto unit = [](std::string product) {
        return [product](sim::SimHidPlatform& p) {
            sim::UnitConfig c;
            c.productString = product;
            p.addUnit(c);
        };
    };
    struct Case {
        const char* name;
        std::vector<Setup> devices;
        std::vector<std::string> listed;
        std::string editText;
    };
    const std::vector<Case> cases = {
        {"one unit", {unit("QUOR-2-20")}, {"QUOR-2-20"}, "QUOR-2-20"},
        {"two units, edit text of the last",
         {unit("QUOR-A"), unit("VELD-B")},
         {"QUOR-A", "VELD-B"},
         "VELD-B"},
        {"every model prefix",
         {unit("TARN1"), unit("KIPE2"), unit("QUOR3"), unit("VELD4"), unit("RUSK5")},
         {"TARN1", "KIPE2", "QUOR3", "VELD4", "RUSK5"},
         "RUSK5"},
        {"last interface cannot be opened",
         {unit("QUOR-2-20"), [](auto& p) { p.addUnopenableDevice(); }},
         {"QUOR-2-20"},
         ""},
        {"unit IDs, foreign product string",
         {[](auto& p) { p.addForeignProductDevice(u"PICkit Serial"); }},
         {},
         "PICkit Serial"},
        {"unit product string, other IDs",
         {[](auto& p) { p.addLookalikeDevice(u"QUOR-2-20"); }},
         {},
         "QUOR-2-20"},
        {"lower-case prefix", {unit("quor-2-20")}, {}, "quor-2-20"},
        {"space before prefix", {unit(" QUOR-2-20")}, {}, " QUOR-2-20"},
        {"name shorter than a prefix", {unit("QUO")}, {}, "QUO"},
        {"no product string does not end the search",
         {[](auto& p) { p.addDeviceWithoutProductString(); }, unit("VELD-B")},
         {"VELD-B"},
         "VELD-B"},
        {"no product string last",
         {unit("VELD-B"), [](auto& p) { p.addDeviceWithoutProductString(); }},
         {"VELD-B"},
         ""},
        {"low byte zero ends the name",
         {[](auto& p) { p.addForeignProductDevice(std::u16string(u"QUOR") + u'\x0100' + u"X"); }},
         {"QUOR"},
         "QUOR"},
        {"only the low byte of each unit",
         {[](auto& p) { p.addForeignProductDevice(u"\x0151UOR-9"); }},
         {"QUOR-9"},
         "QUOR-9"},
    };
    for (const auto& c : cases) {
        sim::SimHidPlatform bus;
        for (const auto& add : c.devices) add(bus);
        RecordingView v;
        usb::UsbLink l(bus, v);
        l.findUnits();
        EXPECT_EQ(v.units, c.listed) << c.name;
        EXPECT_EQ(v.editText, c.editText) << c.name;
        EXPECT_EQ(v.unitsConnected, std::to_string(c.listed.size())) << c.name;
        EXPECT_EQ(l.unitCount(), static_cast<int>(c.listed.size())) << c.name;
        EXPECT_EQ(l.unitsFound(), !c.listed.empty()) << c.name;
        EXPECT_EQ(bus.openHandleCount(), l.unitCount()) << c.name;
    }
}

TEST_F(UsbLinkDiscovery, PermissionDeniedUnitIsNamedToTheWindow) {
    const std::string locked = platform.addPermissionDeniedUnit();
    platform.addUnopenableDevice();  // locked for another reason: not worth a notice
    sim::DeviceSpec hidden;
    hidden.ids = {0x04D8, 0x003F};
    hidden.openError = usb::OpenError::PermissionDenied;
    hidden.idsKnownBeforeOpen = false;
    platform.addDevice(hidden);
    link.findUnits();
    EXPECT_EQ(view.denied, std::vector<std::string>{locked});
    EXPECT_EQ(link.unitCount(), 0);
    EXPECT_EQ(view.unitsConnected, "0");
}

TEST_F(UsbLinkDiscovery, AtMost32UnitsAndFurtherOnesClosed) {
    for (int k = 1; k <= 33; ++k) platform.addUnit(named("QUOR-" + std::to_string(k)));
    link.findUnits();
    EXPECT_EQ(link.unitCount(), 32);
    EXPECT_EQ(view.unitsConnected, "32");
    ASSERT_EQ(view.units.size(), 32u);
    EXPECT_EQ(view.units.front(), "QUOR-1");
    EXPECT_EQ(view.units.back(), "QUOR-32");
    EXPECT_EQ(view.editText, "QUOR-33");
    EXPECT_EQ(link.unitPath(32), platform.unitPath(32));
    EXPECT_EQ(platform.openHandleCount(), 32);
}

TEST_F(UsbLinkDiscovery, RepeatedDiscoveriesKeepExactlyUnitCountHandles) {
    const int a = platform.addUnit(named("QUOR-A"));
    platform.addUnit(named("VELD-B"));
    platform.addForeignProductDevice();
    for (int round = 0; round < 3; ++round) {
        link.findUnits();
        EXPECT_EQ(link.unitCount(), 2);
        EXPECT_EQ(platform.openHandleCount(), 2);
        EXPECT_EQ(view.units.size(), 2u) << "the list is emptied first";
    }
    platform.unplug(a);
    link.findUnits();
    EXPECT_EQ(link.unitCount(), 1);
    EXPECT_EQ(platform.openHandleCount(), 1);
    EXPECT_EQ(link.currentPath(), link.unitPath(1));

    platform.unplug(2);
    link.findUnits();
    EXPECT_FALSE(link.unitsFound());
    EXPECT_EQ(platform.openHandleCount(), 0);
    EXPECT_EQ(link.exchange("?").result, ExchangeResult::Skipped);
}

}  // namespace
