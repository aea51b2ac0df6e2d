#include "sim/faultscript.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using sim::FaultKind;
using sim::FaultScript;

TEST(FaultScript, ReadsEveryFaultWithItsTimesAndLines) {
    const FaultScript script = FaultScript::parse(
        "# two units misbehaving\n"
        "unit 1: unlock above 15000 MHz; unit 2: silent after 30 s for 5 s\r\n"
        "\n"
        "UNIT 1 : Temperature +0.5 C/min   # comment after a statement\n"
        "unit 2: latency 900ms; unit 1: unplug after 20s for 10 s\n"
        "unit 32: unlock reference below 2.5 GHz after 1.5 min\n"
        "unit 1: temperature -3 c/h for 250 ms\n");
    ASSERT_EQ(script.faults.size(), 7u);
    const auto& f = script.faults;

    EXPECT_EQ(f[0].line, 2);
    EXPECT_EQ(f[0].unit, 1);
    EXPECT_EQ(f[0].kind, FaultKind::Unlock);
    EXPECT_FALSE(f[0].reference);
    EXPECT_EQ(f[0].aboveMHz, 15000.0);
    EXPECT_FALSE(f[0].belowMHz);
    EXPECT_EQ(f[0].after, 0ms);
    EXPECT_FALSE(f[0].lasting);

    EXPECT_EQ(f[1].line, 2);
    EXPECT_EQ(f[1].unit, 2);
    EXPECT_EQ(f[1].kind, FaultKind::Silent);
    EXPECT_EQ(f[1].after, 30s);
    EXPECT_EQ(f[1].lasting, 5s);

    EXPECT_EQ(f[2].line, 4);
    EXPECT_EQ(f[2].kind, FaultKind::Temperature);
    EXPECT_DOUBLE_EQ(f[2].degreesPerMinute, 0.5);

    EXPECT_EQ(f[3].line, 5);
    EXPECT_EQ(f[3].kind, FaultKind::Latency);
    EXPECT_EQ(f[3].latency, 900ms);
    EXPECT_EQ(f[4].kind, FaultKind::Unplug);
    EXPECT_EQ(f[4].after, 20s);
    EXPECT_EQ(f[4].lasting, 10s);

    EXPECT_EQ(f[5].unit, 32);
    EXPECT_TRUE(f[5].reference);
    EXPECT_EQ(f[5].belowMHz, 2500.0);
    EXPECT_EQ(f[5].after, 90s);

    EXPECT_DOUBLE_EQ(f[6].degreesPerMinute, -0.05);
    EXPECT_EQ(f[6].lasting, 250ms);
}

TEST(FaultScript, ReadsANewSerialAtEveryRead) {
    const FaultScript script = FaultScript::parse(
        "unit 3: New Serial at every READ after 2 s; unit 1: new serial at "
        "every read for 10 s");
    ASSERT_EQ(script.faults.size(), 2u);
    EXPECT_EQ(script.faults[0].unit, 3);
    EXPECT_EQ(script.faults[0].kind, FaultKind::NewSerial);
    EXPECT_EQ(script.faults[0].after, 2s);
    EXPECT_FALSE(script.faults[0].lasting);
    EXPECT_EQ(script.faults[1].kind, FaultKind::NewSerial);
    EXPECT_EQ(script.faults[1].lasting, 10s);
}

TEST(FaultScript, AnEmptyScriptOrOneOfCommentsHasNoFaults) {
    EXPECT_TRUE(FaultScript::parse("").faults.empty());
    EXPECT_TRUE(FaultScript::parse(" ;; \n# unit 9: frob \xFF\n\t\n").faults.empty());
}

TEST(FaultScript, RefusesWhatItCannotReadNamingTheLine) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"unit 1: unlock\nunit 2: frob", "line 2: unknown fault \"frob\""},
        {"unlock above 3 GHz", "line 1: a statement begins with \"unit N:\""},
        {"unit 1 unlock", "line 1: a statement begins with \"unit N:\""},
        {"unit: silent", "line 1: the unit number is missing"},
        {"unit 0: silent", "line 1: the unit number must be 1 to 32, not \"0\""},
        {"unit 33: silent", "line 1: the unit number must be 1 to 32"},
        {"unit 1x: silent", "line 1: the unit number must be 1 to 32, not \"1x\""},
        {"unit 99999999999999999999: silent", "line 1: the unit number must be 1 to 32"},
        {"unit 1 2: silent", "line 1: a statement begins with \"unit N:\""},
        {"unit 1:", "line 1: the fault is missing"},
        {"\n\nunit 1: unlock above", "line 3: the frequency is missing"},
        {"unit 1: unlock above 15000", "line 1: the frequency needs its unit (MHz, GHz)"},
        {"unit 1: unlock above 15 THz", "line 1: the frequency takes MHz, GHz, not \"THz\""},
        {"unit 1: unlock above -1 MHz", "line 1: the frequency must lie between 0 and 1000 GHz"},
        {"unit 1: unlock above nan MHz", "line 1: the frequency wants a number, not \"nan\""},
        {"unit 1: unlock above 1e999 MHz", "line 1: the frequency wants a number"},
        {"unit 1: silent after 30", "line 1: the time after needs its unit (ms, s, min)"},
        {"unit 1: silent after 8 d", "line 1: the time after takes ms, s, min, not \"d\""},
        {"unit 1: silent after 100000 min", "line 1: the time after must lie between 0 and"},
        {"unit 1: silent for -5 s", "line 1: the time for must lie between 0 and"},
        {"unit 1: latency 61 s", "line 1: the latency must lie between 0 and 60 s"},
        {"unit 1: temperature +-3 C/min",
         "line 1: the temperature drift wants a number, not \"+-3\""},
        {"unit 1: temperature + C/min", "line 1: the temperature drift wants a number, not \"+\""},
        {"unit 1: temperature 200 C/min", "line 1: the temperature drift must lie within 100"},
        {"unit 1: temperature +0.5 K/min",
         "line 1: the temperature drift takes C/min, C/h, not \"K/min\""},
        {"unit 1: silent for 5 s after 3 s", "line 1: unexpected \"after\""},
        {"unit 1: silent now", "line 1: unexpected \"now\""},
        {"unit 1: new serial", "line 1: the fault reads \"new serial at every read\""},
        {"unit 1: new serial at every write",
         "line 1: the fault reads \"new serial at every read\""},
        {"unit 1: new serial at every read now", "line 1: unexpected \"now\""},
        {"unit 1: " + std::string(100, 'x'),
         "line 1: unknown fault \"xxxxxxxxxxxxxxxxxxxxxxxx...\""},
        {"unit 1: silent\nunit 2: unlock\x01", "line 2: a byte that is not plain text (0x01)"},
        {"unit 1: unlock above 15000 MHz\xC2\xA0", "line 1: a byte that is not plain text (0xC2)"},
        {std::string("unit 1: si\0lent", 15), "line 1: a byte that is not plain text (0x00)"},
        {std::string(FaultScript::kMaxBytes + 1, '\n'), "longer than 64 KiB"},
    };
    for (const auto& c : cases) {
        try {
            FaultScript::parse(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const sim::FaultScriptError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u)
                << "script: " << c.text << "\nmessage: " << e.what();
        }
    }
}

TEST(FaultScript, HoldsAtMostItsNumberOfFaults) {
    std::string text;
    for (std::size_t i = 0; i < FaultScript::kMaxFaults; ++i) text += "unit 1: silent;";
    EXPECT_EQ(FaultScript::parse(text).faults.size(), FaultScript::kMaxFaults);
    try {
        FaultScript::parse(text + "\nunit 2: silent");
        ADD_FAILURE() << "one fault too many accepted";
    } catch (const sim::FaultScriptError& e) {
        EXPECT_EQ(std::string(e.what()), "line 2: more than 256 faults");
    }
}

}  // namespace
