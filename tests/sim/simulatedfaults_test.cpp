// The faults a script gives simulated units, as a program on the bus sees them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "sim/fakeclock.h"
#include "sim/faultscript.h"
#include "sim/simhidplatform.h"
#include "sim/simulatedplatform.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct FaultedBus : ::testing::Test {
    sim::FakeClock clock;
    sim::SimHidPlatform bus{clock};
    int first = 0;
    int second = 0;

    FaultedBus() {
        bus.setDefaultLatency(0us);
        first = bus.addUnit();
        second = bus.addUnit();
    }

    void faults(std::string_view script) { bus.applyFaults(sim::FaultScript::parse(script)); }

    std::unique_ptr<usb::HidDevice> open(int k) { return bus.open(bus.unitPath(k), nullptr); }

    // The reply text, "<timeout>" or "<failed>".
    static std::string exchange(usb::HidDevice& device, std::string_view command,
                                std::chrono::milliseconds limit = 50ms) {
        Bytes out(65, 0);
        std::copy(command.begin(), command.end(), out.begin() + 1);
        if (!device.write(out)) return "<failed>";
        Bytes in(64, 0);
        const auto result = device.read(in, limit);
        if (result.status == usb::ReadStatus::Timeout) return "<timeout>";
        if (result.status != usb::ReadStatus::Ok) return "<failed>";
        return std::string(reinterpret_cast<const char*>(in.data()));
    }

    bool listed(int k) {
        const auto paths = bus.enumerate();
        return std::find(paths.begin(), paths.end(), bus.unitPath(k)) != paths.end();
    }
};

TEST_F(FaultedBus, PllsUnlockAboveAFrequencyAndForATime) {
    faults("unit 1: unlock above 15000 MHz; unit 1: unlock reference after 10 s for 5 s");
    auto unit = open(first);
    EXPECT_EQ(exchange(*unit, "?"), "01000011");
    EXPECT_EQ(exchange(*unit, "F16000"), "OK");
    EXPECT_EQ(exchange(*unit, "?"), "01000001") << "the YIG PLL, D1, unlocked";
    EXPECT_EQ(exchange(*unit, "F15000"), "OK");
    EXPECT_EQ(exchange(*unit, "?"), "01000011");
    clock.advance(10s);
    EXPECT_EQ(exchange(*unit, "?"), "01000010") << "the 100 MHz PLL, D0, unlocked";
    EXPECT_EQ(exchange(*unit, "F16000"), "OK");
    EXPECT_EQ(exchange(*unit, "?"), "01000000");
    clock.advance(5s);
    EXPECT_EQ(exchange(*unit, "F2000"), "OK");
    EXPECT_EQ(exchange(*unit, "?"), "01000011");
    EXPECT_EQ(exchange(*unit, "R0016"), "2000") << "the memory reads as before";
    auto other = open(second);
    EXPECT_EQ(exchange(*other, "F16000"), "OK");
    EXPECT_EQ(exchange(*other, "?"), "01000011") << "unit 2 has no fault";
}

TEST_F(FaultedBus, TemperatureDriftsForItsTimeAndThenHolds) {
    bus.unit(first).setTemperature("35.2");
    bus.unit(second).setTemperature("not a number");
    faults(
        "unit 1: temperature +0.5 C/min after 1 min for 4 min;"
        "unit 1: temperature -6 C/h; unit 2: temperature +1 C/min");
    auto unit = open(first);
    auto other = open(second);
    EXPECT_EQ(exchange(*unit, "T"), "35.2");
    clock.advance(3min);
    EXPECT_EQ(exchange(*unit, "T"), "35.9") << "+1.0 from the first, -0.3 from the second";
    clock.advance(17min);
    EXPECT_EQ(exchange(*unit, "T"), "35.2") << "+2.0 held, -2.0 still running";
    EXPECT_EQ(exchange(*other, "T"), "not a number") << "a reply that is no reading stays";
}

TEST_F(FaultedBus, ASilentUnitTakesCommandsAndAnswersNoneForItsTime) {
    faults("unit 2: silent after 30 s for 5 s");
    auto unit = open(second);
    EXPECT_EQ(exchange(*unit, "R0016"), "2000");
    clock.advance(30s);
    EXPECT_EQ(exchange(*unit, "F3000"), "<timeout>");
    EXPECT_EQ(exchange(*unit, "R0016", 2000ms), "<timeout>");
    clock.advance(3s);
    EXPECT_EQ(exchange(*unit, "R0016"), "3000") << "the command sent while silent was taken";
    auto other = open(first);
    EXPECT_EQ(exchange(*other, "R0001"), "10001") << "only unit 2 falls silent";
}

TEST_F(FaultedBus, AnUnpluggedUnitFailsItsHandlesAndComesBack) {
    faults("unit 1: unplug after 20 s for 10 s");
    auto unit = open(first);
    EXPECT_EQ(exchange(*unit, "?"), "01000011");
    clock.advance(21s);
    EXPECT_EQ(exchange(*unit, "?"), "<failed>");
    EXPECT_FALSE(listed(first));
    EXPECT_EQ(open(first), nullptr);
    EXPECT_TRUE(listed(second));
    clock.advance(10s);
    EXPECT_TRUE(listed(first));
    EXPECT_EQ(exchange(*unit, "?"), "<failed>") << "a handle from before stays dead";
    auto again = open(first);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(exchange(*again, "?"), "01000011");
}

TEST_F(FaultedBus, AnUnplugNobodyLookedAtStillEndsTheHandlesOfItsTime) {
    faults("unit 1: unplug after 1 s for 10 ms");
    auto unit = open(first);
    clock.advance(5s);
    EXPECT_TRUE(listed(first));
    EXPECT_EQ(exchange(*unit, "?"), "<failed>");
    auto again = open(first);
    EXPECT_EQ(exchange(*again, "?"), "01000011");
}

TEST_F(FaultedBus, LatencyHoldsEveryReplyBackForItsTime) {
    faults("unit 1: latency 900 ms for 10 s");
    auto unit = open(first);
    EXPECT_EQ(exchange(*unit, "?", 800ms), "<timeout>");
    Bytes in(64, 0);
    EXPECT_EQ(unit->read(in, 200ms).status, usb::ReadStatus::Ok) << "the late reply arrives";
    clock.advance(10s);
    EXPECT_EQ(exchange(*unit, "?", 1ms), "01000011");
}

TEST_F(FaultedBus, ANewSerialAtEveryReadForItsTimeAndTheRestAsBefore) {
    bus.unit(second).setLocation(1, "ABCDEFGHIJKLMNOP");
    faults("unit 1: new serial at every read after 1 s for 5 s; unit 2: new serial at every read");
    auto unit = open(first);
    EXPECT_EQ(exchange(*unit, "R0001"), "10001") << "before its time";
    clock.advance(1s);
    std::set<std::string> serials;
    for (const char* read : {"R0001", "R1", "r001", "R0001"}) serials.insert(exchange(*unit, read));
    EXPECT_EQ(serials, (std::set<std::string>{"10001-1", "10001-2", "10001-3", "10001-4"}));
    EXPECT_EQ(exchange(*unit, "R0016"), "2000") << "other locations read as they are";
    EXPECT_EQ(exchange(*unit, "R00010"), "ERR");
    clock.advance(5s);
    EXPECT_EQ(exchange(*unit, "R0001"), "10001") << "after its time";
    auto other = open(second);
    EXPECT_EQ(exchange(*other, "R0001"), "ABCDEFGHIJKLMN-1") << "cut to fit a location";
    EXPECT_EQ(exchange(*other, "R0001"), "ABCDEFGHIJKLMN-2");
}

TEST_F(FaultedBus, AScriptForAUnitTheBusLacksIsRefused) {
    try {
        faults("unit 1: silent\n\nunit 3: silent");
        ADD_FAILURE() << "a fault for unit 3 of 2 accepted";
    } catch (const sim::FaultScriptError& e) {
        EXPECT_STREQ(e.what(), "line 3: no unit 3 (2 simulated)");
    }
    auto unit = open(first);
    EXPECT_EQ(exchange(*unit, "?"), "01000011") << "nothing of the refused script applies";
}

// A script file in a folder of its own that goes with the test.
struct FaultFile : ::testing::Test {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("quor-faults-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    FaultFile() { std::filesystem::create_directories(folder); }
    ~FaultFile() override { std::filesystem::remove_all(folder); }

    std::string write(const std::string& name, const std::string& text) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    static std::string refusal(const std::optional<std::string>& file, const char* variable) {
        try {
            sim::makeSimulatedPlatform(2, file, variable);
        } catch (const sim::FaultScriptError& e) {
            return e.what();
        }
        return "accepted";
    }
};

TEST_F(FaultFile, ErrorsNameTheScriptAndItsLine) {
    const std::string bad = write("bad.txt", "unit 1: silent\nunit 2: unplug after 5\n");
    EXPECT_EQ(refusal(bad, nullptr),
              "fault script " + bad + ": line 2: the time after needs its unit (ms, s, min)");
    EXPECT_EQ(refusal(std::nullopt, "unit 1: frob"),
              "QUOR_SIMULATE_FAULTS: line 1: unknown fault \"frob\" (unlock, temperature, silent, "
              "unplug, latency or new serial at every read)");
    const std::string missing = (folder / "none.txt").string();
    EXPECT_EQ(refusal(missing, nullptr), "fault script " + missing + ": no such file");
    EXPECT_EQ(refusal(folder.string(), nullptr),
              "fault script " + folder.string() + ": not a regular file");
    const std::string big = write("big.txt", std::string(sim::FaultScript::kMaxBytes + 1, '#'));
    EXPECT_EQ(refusal(big, nullptr), "fault script " + big + ": longer than 64 KiB");
}

TEST_F(FaultFile, TheFileWinsOverTheVariable) {
    const std::string good = write("good.txt", "unit 2: unlock\n");
    EXPECT_EQ(refusal(good, "unit 1: frob"), "accepted");
    auto platform = sim::makeSimulatedPlatform(2, good, "unit 1: unlock");
    auto unit1 = platform->open(platform->unitPath(1), nullptr);
    auto unit2 = platform->open(platform->unitPath(2), nullptr);
    EXPECT_EQ(FaultedBus::exchange(*unit1, "?", 1000ms), "01000011");
    EXPECT_EQ(FaultedBus::exchange(*unit2, "?", 1000ms), "01000001");
    auto plain = sim::makeSimulatedPlatform(1, std::nullopt, nullptr);
    EXPECT_EQ(plain->unitCount(), 1);
}

}  // namespace
