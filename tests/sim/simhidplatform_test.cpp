#include "sim/simhidplatform.h"

#include <gtest/gtest.h>

#include <set>

#include "sim/fakeclock.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes report(std::string_view command, std::size_t length = 65) {
    Bytes bytes(length, 0);
    std::copy(command.begin(), command.end(), bytes.begin() + 1);
    return bytes;
}

std::string exchange(usb::HidDevice& device, std::string_view command) {
    EXPECT_TRUE(device.write(report(command)));
    Bytes payload(64, 0xEE);
    const auto result = device.read(payload, 50ms);
    if (result.status != usb::ReadStatus::Ok)
        return "<" + std::to_string(static_cast<int>(result.status)) + ">";
    return std::string(payload.begin(), payload.begin() + result.bytes);
}

struct SimBus : ::testing::Test {
    sim::SimHidPlatform bus;
    SimBus() { bus.setDefaultLatency(0us); }
    std::unique_ptr<usb::HidDevice> open(const std::string& path) {
        usb::OpenError error = usb::OpenError::Other;
        auto device = bus.open(path, &error);
        if (device) {
            EXPECT_EQ(error, usb::OpenError::None);
        }
        return device;
    }
};

TEST_F(SimBus, UnitAnswersInFullZeroPaddedReports) {
    sim::UnitConfig config;
    config.temperature = "35.2";
    const int k = bus.addUnit(config);
    auto device = open(bus.unitPath(k));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->ids()->vendorId, 0x04D8);
    EXPECT_EQ(device->ids()->productId, 0x003F);
    EXPECT_EQ(device->productString(), u"QUOR-2-20");
    EXPECT_EQ(exchange(*device, "T"), std::string("35.2") + std::string(60, '\0'));
    EXPECT_FALSE(device->write(report("T", 64))) << "a report of the wrong length is refused";
    Bytes payload(64);
    EXPECT_EQ(device->read(payload, 0ms).status, usb::ReadStatus::Timeout);
}

TEST_F(SimBus, ReplyFaults) {
    const int k = bus.addUnit();
    auto device = open(bus.unitPath(k));
    bus.setReplyFault(k, sim::ReplyFault::FullNoNul);
    EXPECT_EQ(exchange(*device, "?"), std::string(64, 'X'));
    bus.setReplyFault(k, sim::ReplyFault::Binary);
    const std::string binary = exchange(*device, "?");
    ASSERT_EQ(binary.size(), 64u);
    EXPECT_EQ(binary.find('\0'), std::string::npos);
    bus.setNeverAnswers(k, true);
    EXPECT_EQ(exchange(*device, "?"), "<1>");  // Timeout
    const std::vector<std::string> seen = {"?", "?", "?"};
    EXPECT_EQ(bus.unit(k).commandLog(), seen) << "a silent unit still takes the command";
}

TEST_F(SimBus, LatencyHoldsTheReplyBack) {
    const int k = bus.addUnit();
    bus.setLatency(k, 200ms);
    auto device = open(bus.unitPath(k));
    ASSERT_TRUE(device->write(report("?")));
    Bytes payload(64);
    EXPECT_EQ(device->read(payload, 0ms).status, usb::ReadStatus::Timeout);
    EXPECT_EQ(device->read(payload, 1000ms).status, usb::ReadStatus::Ok);
}

TEST_F(SimBus, NonUnitsAndOpenFailures) {
    const auto keyboard = bus.addUnopenableDevice();
    const auto locked = bus.addPermissionDeniedUnit();
    const auto foreign = bus.addForeignProductDevice();
    const auto lookalike = bus.addLookalikeDevice();
    const auto nameless = bus.addDeviceWithoutProductString();
    const int k = bus.addUnit();

    const auto list = bus.enumerateInterfaces();
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[1].path, locked);
    EXPECT_EQ(list[1].ids->vendorId, 0x04D8);
    EXPECT_EQ(list[5].path, bus.unitPath(k));

    usb::OpenError error;
    EXPECT_EQ(bus.open(keyboard, &error), nullptr);
    EXPECT_EQ(error, usb::OpenError::Other);
    EXPECT_EQ(bus.open(locked, &error), nullptr);
    EXPECT_EQ(error, usb::OpenError::PermissionDenied);
    EXPECT_EQ(bus.open("sim:nowhere", &error), nullptr);
    EXPECT_EQ(error, usb::OpenError::NotFound);
    EXPECT_EQ(open(foreign)->ids()->productId, 0x003F);
    EXPECT_EQ(open(lookalike)->productString(), u"QUOR-2-20");
    EXPECT_EQ(open(nameless)->productString(), std::nullopt);
    EXPECT_EQ(bus.openHandleCount(), 0);
}

TEST_F(SimBus, UnplugSoftResetAndHandleCount) {
    const int a = bus.addUnit();
    const int b = bus.addUnit();
    auto first = open(bus.unitPath(a));
    auto second = open(bus.unitPath(b));
    EXPECT_EQ(bus.openHandleCount(), 2);

    bus.unplug(a);
    EXPECT_EQ(bus.enumerate(), std::vector<std::string>{bus.unitPath(b)});
    EXPECT_FALSE(first->write(report("?")));
    EXPECT_EQ(first->reportLengths(), std::nullopt);
    bus.plugBack(a);
    EXPECT_EQ(bus.enumerate().size(), 2u);
    EXPECT_FALSE(first->write(report("?"))) << "a replug does not revive old handles";
    first = open(bus.unitPath(a));
    EXPECT_EQ(exchange(*first, "?"), std::string("01000011") + std::string(56, '\0'));

    EXPECT_TRUE(second->write(report("SR")));
    Bytes payload(64);
    EXPECT_EQ(second->read(payload, 10ms).status, usb::ReadStatus::Failed);
    EXPECT_EQ(bus.enumerate().size(), 2u) << "found again by the next search";
    second = open(bus.unitPath(b));
    EXPECT_EQ(exchange(*second, "T"), std::string("35.2") + std::string(60, '\0'));

    first.reset();
    EXPECT_EQ(bus.openHandleCount(), 1);
    const std::vector<sim::LoggedCommand> log = {{a, "?"}, {b, "SR"}, {b, "T"}};
    EXPECT_EQ(bus.commandLog(), log);
}

TEST(DemoPlatform, UnitsForTheDemo) {
    for (int n : {1, 2, 5, 32}) {
        auto bus = sim::makeDemoPlatform(n);
        ASSERT_EQ(bus->unitCount(), n);
        EXPECT_EQ(bus->enumerate().size(), static_cast<std::size_t>(n));
        std::set<std::string> serials;
        for (int k = 1; k <= n; ++k) {
            auto& unit = bus->unit(k);
            serials.insert(unit.location(1));
            EXPECT_LT(std::stod(unit.location(3)), std::stod(unit.location(4)));
            const std::string prefix = unit.location(0).substr(0, 4);
            EXPECT_TRUE(prefix == "QUOR" || prefix == "VELD") << prefix;
        }
        EXPECT_EQ(serials.size(), static_cast<std::size_t>(n)) << "serial numbers are distinct";
        EXPECT_EQ(bus->unit(1).location(17), "ExtXtal");
        EXPECT_EQ(bus->unit(1).location(43), "Yes");
        if (n >= 2) {
            EXPECT_EQ(bus->unit(2).location(17), "Int");
            EXPECT_EQ(bus->unit(2).location(43), "No");
        }
    }
}

// The misbehaviour real units show, on a fake clock: a reply that comes after the read gave up
// still arrives, on every handle open by then; a write can block; the queue and the logs stay
// bounded.
TEST(SimUnitsMisbehave, LateRepliesBlockedWritesAndBoundedQueues) {
    sim::FakeClock clock;
    sim::SimHidPlatform bus(clock);
    bus.setDefaultLatency(50ms);
    bus.recordReadReplies(true);
    const int k = bus.addUnit();
    auto first = bus.open(bus.unitPath(k), nullptr);
    Bytes payload(64, 0);

    ASSERT_TRUE(first->write(report("T")));
    EXPECT_EQ(first->read(payload, 10ms).status, usb::ReadStatus::Timeout);
    auto second = bus.open(bus.unitPath(k), nullptr);  // opened before the reply leaves the unit
    clock.advance(100ms);
    EXPECT_EQ(second->read(payload, 0ms).status, usb::ReadStatus::Ok);
    EXPECT_EQ(first->read(payload, 0ms).status, usb::ReadStatus::Ok);
    EXPECT_EQ(bus.readReplies(), (std::vector<sim::ReadReply>{{k, "T"}, {k, "T"}}));

    // One command at a time: a 1.5 s self test holds back the reply to the command after it.
    bus.setCommandLatency(k, "ST", 1500ms);
    const auto start = clock.now();
    ASSERT_TRUE(first->write(report("ST")));
    ASSERT_TRUE(first->write(report("?")));
    EXPECT_EQ(first->read(payload, 2s).status, usb::ReadStatus::Ok);
    EXPECT_EQ(clock.now() - start, 1500ms);
    EXPECT_EQ(first->read(payload, 2s).status, usb::ReadStatus::Ok);
    EXPECT_EQ(clock.now() - start, 1550ms);
    second.reset();

    bus.setWriteBlocks(k, 500ms);
    EXPECT_EQ(first->writeWithin(report("F2000"), 100ms), usb::WriteStatus::Stuck);
    EXPECT_TRUE(first->writePending());
    EXPECT_EQ(first->read(payload, 0ms).status, usb::ReadStatus::Failed);
    clock.advance(400ms);
    EXPECT_FALSE(first->writePending());
    EXPECT_EQ(first->read(payload, 1s).status, usb::ReadStatus::Ok) << "the command went out late";
    EXPECT_EQ(bus.readReplies().back().answers, "F2000");
    bus.setWriteBlocks(k, 0us);

    bus.setLatency(k, 0us);
    bus.keepCommandLogs(false);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(first->write(report("T")));
    int queued = 0;
    while (first->read(payload, 0ms).status == usb::ReadStatus::Ok) ++queued;
    EXPECT_EQ(queued, static_cast<int>(sim::SimHidPlatform::kMaxQueuedReports));
    EXPECT_TRUE(bus.commandLog().empty());
    EXPECT_TRUE(bus.unit(k).commandLog().empty());
}

}  // namespace
