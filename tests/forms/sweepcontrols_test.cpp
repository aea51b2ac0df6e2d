#include <gtest/gtest.h>

#include <climits>

#include "sweepcontrolsfixture.h"
#include "unit/numbers.h"

namespace forms::test {
namespace {

using Controls = SweepFixture;

struct PassCase {
    const char* name;
    const char* fmin;
    const char* start;
    const char* stop;
    const char* step;
    std::vector<std::string> expected;  // every command of one Single run, 20 ms apart
};

TEST_F(Controls, SinglePassSendsEachStepThenStart) {
    const PassCase cases[] = {
        {"upward",
         "2000.000",
         "2000.000000",
         "2100.000000",
         "50.000000",
         {"F2000", "F2050", "F2100", "F2000.000000"}},
        {"step 0, Start above Stop: no step", "2000.000", "2100", "2000", "0", {"F2100"}},
        {"negative step downward",
         "2000.000",
         "2100",
         "2000",
         "-50",
         {"F2100", "F2050", "F2000", "F2100"}},
        {"negative step, Start below Stop: no step", "2000.000", "2000", "2100", "-50", {"F2000"}},
        {"positive step, Start above Stop: no step", "2000.000", "2100", "2000", "50", {"F2100"}},
        // 0.1 + 0.1 + 0.1 lies just beyond 0.3, so 0.3 itself is never sent.
        {"accumulated 0.1 steps", "", "0", "0.3", "0.1", {"F0", "F0.1", "F0.2", "F0"}},
        {"empty step reads as 0", "2000.000", " 2100 ", "2000", "", {"F2100"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearSent();
        setText(Control::txtFmin, c.fmin);
        setText(Control::txtFmax, *c.fmin ? "4000.000" : "");
        setText(Control::txtStartFreq, c.start);
        setText(Control::txtStopFreq, c.stop);
        setText(Control::txtStepSize, c.step);
        fields.setMode(Control::optSingleSweep);
        const auto before = pump.elapsed();
        controls.run();

        std::vector<Sent> expected;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            expected.push_back({before + Ms(20 * static_cast<int>(i)), c.expected[i]});
        }
        EXPECT_EQ(sent(), expected);
        EXPECT_FALSE(controls.stopRequested());
        // The end-of-run display and CurrentFreq come from the Start text.
        const double start = std::stod(c.start);
        EXPECT_EQ(controls.currentFrequency(), start);
        EXPECT_EQ(fields.text(Control::txtCurrentFreq),
                  unit::formatPattern(start, unit::Pattern::Freq6));
    }
}

// Stop ends the sweep at once: nothing more goes out, and a Run pressed before the dwell would
// have ended starts afresh instead of reviving the stopped sweep after it.
TEST_F(Controls, StopDuringDwellEndsAtOnceWithoutEndOfRun) {
    setText(Control::txtStepSize, "0");  // step 0 never reaches Stop: only Stop ends it
    fields.setMode(Control::optSingleSweep);
    pump.at(Ms(105), [this] { controls.stop(); });
    controls.run();

    const std::vector<Sent> expected = {
        {Ms(0), "F2000"},  {Ms(20), "F2000"},  {Ms(40), "F2000"},  {Ms(60), "F2000"},
        {Ms(80), "F2000"}, {Ms(100), "F2000"}, {Ms(105), "F2000"}, {Ms(105), "F2000"},
    };
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(pump.elapsed(), Ms(105));
    EXPECT_FALSE(controls.sweepRunning());
    EXPECT_TRUE(fields.isChecked(Control::optManualSweep));
    EXPECT_TRUE(controls.stopRequested());
}

TEST_F(Controls, RunLimitsWritePlainFormAndKeepExactLimits) {
    struct Case {
        const char *fmin, *fmax, *start, *stop, *wantStart, *wantStop;
    };
    const Case cases[] = {
        {"2000.000", "4000.000", "1899.99", "4100", "1900", "4100"},
        {"2000.000", "4000.000", "1900.000000", "4100.01", "1900.000000", "4100"},
        {"2000.000", "4000.000", "4200", "1000", "4100", "1900"},
        {"2000.000", "4000.000", "99999", "3000", "4100", "3000"},
        {"", "", "-5", "99999", "-5", "99999"},  // no unit: nothing to limit against
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " .. " + c.stop);
        setText(Control::txtFmin, c.fmin);
        setText(Control::txtFmax, c.fmax);
        setText(Control::txtStartFreq, c.start);
        setText(Control::txtStopFreq, c.stop);
        setText(Control::txtStepSize, "1000000");
        fields.setMode(Control::optSingleSweep);
        clearSent();
        controls.run();
        EXPECT_EQ(fields.text(Control::txtStartFreq), c.wantStart);
        EXPECT_EQ(fields.text(Control::txtStopFreq), c.wantStop);
        EXPECT_EQ(commands().back(), std::string("F") + c.wantStart);
    }
}

TEST_F(Controls, RunRefusesStartOrStopThatIsNoNumber) {
    const std::pair<Control, const char*> cases[] = {{Control::txtStartFreq, "Start"},
                                                     {Control::txtStopFreq, "Stop"}};
    for (const auto& [field, name] : cases) {
        SCOPED_TRACE(name);
        setText(Control::txtStartFreq, "2000");
        setText(Control::txtStopFreq, "2100");
        setText(field, "12 GHz");
        controls.run();
        EXPECT_TRUE(sent().empty());
        EXPECT_NE(fields.lastStatus().find(name), std::string::npos) << fields.lastStatus();
        EXPECT_NE(fields.lastStatus().find("\"12 GHz\""), std::string::npos) << fields.lastStatus();
    }
}

TEST_F(Controls, AfterEndOfRunStopSendsStartNotFmin) {
    setText(Control::txtStartFreq, "2500");
    setText(Control::txtStopFreq, "2400");
    fields.setMode(Control::optSingleSweep);
    controls.run();
    controls.stop();
    EXPECT_EQ(commands(), (std::vector<std::string>{"F2500", "F2500", "F2500"}));
}

TEST_F(Controls, StepUpAndDownKeepWithinStartAndStopMargins) {
    struct Case {
        const char *start, *stop, *current, *step;
        bool up;
        const char* expected;
    };
    const Case cases[] = {
        {"2000", "4000", "3000", "50", true, "F3050"},  // operator typed 3000
        {"2000", "4000", "4100", "50", true, "F4100"},
        {"2000", "4000", "4500", "50", false, "F4100"},
        {"2000", "4000", "1900", "50", false, "F1900"},
        {"2000", "4000", "3000", "-50", true, "F2950"},
        {"5000", "2000", "3000", "50", true, "F2100"},  // Start - 100 above Stop + 100
        {"5000", "2000", "3000", "50", false, "F2100"},
        {"N/A", "N/A", "3000", "50", true, "F3050"},  // no reference, no limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current) + (c.up ? " up " : " down ") + c.step);
        setText(Control::txtStartFreq, c.start);
        setText(Control::txtStopFreq, c.stop);
        setText(Control::txtCurrentFreq, c.current);
        setText(Control::txtStepSize, c.step);
        controls.setCurrentFrequency(0);  // the base is the field, not this
        c.up ? controls.stepUp() : controls.stepDown();
        EXPECT_EQ(commands().back(), c.expected);
        EXPECT_EQ(fields.text(Control::txtCurrentFreq), std::string(c.expected + 1) + ".000000");
    }
}

TEST_F(Controls, StepCommandsFitTheUnitsSixteenCharacters) {
    setText(Control::txtStartFreq, "N/A");
    setText(Control::txtStopFreq, "N/A");
    setText(Control::txtStepSize, "0.0000000001");
    setText(Control::txtCurrentFreq, "12345.1234567891");
    controls.stepUp();
    EXPECT_EQ(commands(), (std::vector<std::string>{"F12345.123456789"}));

    // Cut to 16 characters this would set 1000000000000000 MHz: nothing goes out.
    setText(Control::txtCurrentFreq, "100000000000000000000");
    controls.stepUp();
    EXPECT_EQ(commands().size(), 1U);
    EXPECT_NE(fields.lastStatus().find("Not sent: 100000000000000000000.000000 MHz does not fit"),
              std::string::npos)
        << fields.lastStatus();
}

TEST_F(Controls, DwellIsRoundedHalfToEvenAndClamped) {
    struct Case {
        const char* text;
        int milliseconds;
    };
    const Case cases[] = {{"20.5", 20}, {"21.5", 22}, {"20.49", 20},     {"0", 0},
                          {"-5", -5},   {"no", 0},    {"1e12", INT_MAX}, {"-1e12", INT_MIN}};
    setText(Control::txtStopFreq, "2000");
    fields.setMode(Control::optSingleSweep);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        setText(Control::txtDwellTime, c.text);
        const auto start = pump.elapsed();
        clearSent();
        controls.run();
        EXPECT_EQ(controls.dwellMs(), c.milliseconds);
        EXPECT_EQ(pump.elapsed() - start, Ms(std::max(c.milliseconds, 0)));
        EXPECT_LE(pump.waits, 2) << "the dwell is one wait, not a poll";
        pump.waits = 0;
    }
}

TEST_F(Controls, StopWhenNoSweepRunsSendsOnceOrTwice) {
    const std::pair<Control, int> cases[] = {
        {Control::optAutoSweep, 2}, {Control::optSingleSweep, 2}, {Control::optManualSweep, 1}};
    for (const auto& [mode, times] : cases) {
        clearSent();
        fields.setMode(mode);
        controls.setCurrentFrequency(2345.5);
        controls.stop();
        EXPECT_EQ(commands(), std::vector<std::string>(static_cast<std::size_t>(times), "F2345.5"));
        EXPECT_TRUE(fields.isChecked(Control::optManualSweep));
        EXPECT_EQ(fields.text(Control::txtCurrentFreq), "2345.500000");
        EXPECT_TRUE(controls.stopRequested());
    }
}

TEST_F(Controls, RunInManualSendsCurrentThenStartOnce) {
    fields.setMode(Control::optManualSweep);
    controls.setCurrentFrequency(2500);
    controls.run();
    EXPECT_EQ(sent(), (std::vector<Sent>{{Ms(0), "F2500"}, {Ms(0), "F2000"}}));
    EXPECT_EQ(pump.elapsed(), Ms(20));

    clearSent();
    setText(Control::txtStartFreq, "2200");  // above Stop: no step, so the end-of-run sequence
    controls.run();
    EXPECT_EQ(commands(), (std::vector<std::string>{"F2000", "F2200"}));
}

TEST_F(Controls, FieldClickReformatsAndSelectsAll) {
    struct Case {
        Control field;
        const char *text, *expected;
    };
    const Case cases[] = {
        {Control::txtStartFreq, "N/A", "N/A"},
        {Control::txtDwellTime, "50", "50.0"},
        {Control::txtStopFreq, " 2000", "2000.000000"},
        {Control::txtStepSize, "abc", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        setText(c.field, c.text);
        fields.selection = {-1, -1};
        controls.fieldClicked(c.field);
        EXPECT_EQ(fields.text(c.field), c.expected);
        EXPECT_EQ(fields.selectedField, c.field);
        EXPECT_EQ(fields.selection, (std::pair<int, int>{0, 99}));
    }
}

TEST_F(Controls, NestedRunFinishesThenOuterGoesOnFromWhereItLeft) {
    fields.setMode(Control::optSingleSweep);
    pump.at(Ms(30), [this] { controls.run(); });
    controls.run();
    const std::vector<Sent> expected = {
        {Ms(0), "F2000"},         {Ms(20), "F2050"},  // outer, dwelling on 2050 when Run comes
        {Ms(30), "F2000"},        {Ms(50), "F2050"},  {Ms(70), "F2100"},
        {Ms(90), "F2000.000000"},  // nested end-of-run leaves CurrentFreq at Start
        {Ms(90), "F2050"},        {Ms(110), "F2100"}, {Ms(130), "F2000.000000"},
    };
    EXPECT_EQ(sent(), expected);
}

TEST_F(Controls, OperatorActionsDuringSweep) {
    struct Case {
        const char* name;
        Ms when;
        std::function<void(SweepFixture&)> act;
        std::vector<Sent> expected;
    };
    const Case cases[] = {
        {"Single chosen during Auto finishes the pass",
         Ms(70),
         [](SweepFixture& f) { f.fields.setChecked(Control::optSingleSweep, true); },
         {{Ms(0), "F2000"},
          {Ms(20), "F2050"},
          {Ms(40), "F2100"},
          {Ms(60), "F2000"},
          {Ms(80), "F2050"},
          {Ms(100), "F2100"},
          {Ms(120), "F2000.000000"}}},
        {"Dwell edited mid-sweep counts from the next step",
         Ms(25),
         [](SweepFixture& f) {
             f.fields.setChecked(Control::optSingleSweep, true);
             f.setText(Control::txtDwellTime, "50");
         },
         {{Ms(0), "F2000"}, {Ms(20), "F2050"}, {Ms(40), "F2100"}, {Ms(90), "F2000.000000"}}},
        {"Step Up during a dwell moves the sweep on",
         Ms(10),
         [](SweepFixture& f) {
             f.fields.setChecked(Control::optSingleSweep, true);
             f.controls.stepUp();
         },
         {{Ms(0), "F2000"}, {Ms(10), "F2050"}, {Ms(20), "F2100"}, {Ms(40), "F2000.000000"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SweepFixture& f = *this;
        clearSent();
        fields.setMode(Control::optAutoSweep);
        setText(Control::txtDwellTime, "20");
        const auto base = pump.elapsed();
        pump.at(base + c.when, [&] { c.act(f); });
        controls.run();
        std::vector<Sent> got = sent();
        for (auto& s : got) s.at -= base;
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(Controls, AutoSweepWithoutStepsWaitsAndStops) {
    setText(Control::txtStartFreq, "2200");
    setText(Control::txtDwellTime, "0");
    pump.at(Ms(100), [this] { controls.stop(); });
    controls.run();
    EXPECT_EQ(commands(), (std::vector<std::string>{"F2200", "F2200"}));
    EXPECT_GE(pump.elapsed(), Ms(100));
    EXPECT_LE(pump.elapsed(), Ms(120));
    EXPECT_LE(pump.waits, 6) << "passes with no step must wait at least 20 ms each";
}

// A unit that stops answering mid-sweep: the status line names the unit and the command, the
// sweep ends there (not even Stop's repeat or the end-of-run goes out), and once the unit answers
// again the next Run works.
TEST_F(Controls, AUnitFallingSilentEndsTheSweepAndIsNamedOnTheStatusLine) {
    link.setReplyTimeLimit(Ms(30));
    setText(Control::txtStopFreq, "2300");
    pump.at(Ms(25), [this] { platform.setNeverAnswers(1, true); });
    controls.run();
    EXPECT_EQ(commands(), (std::vector<std::string>{"F2000", "F2050", "F2100"}));
    EXPECT_FALSE(controls.sweepRunning());
    EXPECT_EQ(fields.lastStatus(),
              "Sweep ended: unit 1 (QUOR-2-20) did not answer \"F2100\". Check its cable and "
              "power, then press Run again.");
    EXPECT_TRUE(fields.isChecked(Control::optAutoSweep)) << "the unit is left as it is";

    platform.setNeverAnswers(1, false);
    fields.setMode(Control::optSingleSweep);
    clearSent();
    controls.run();
    EXPECT_EQ(commands(), (std::vector<std::string>{"F2000", "F2050", "F2100", "F2150", "F2200",
                                                    "F2250", "F2300", "F2000.000000"}));
}

TEST_F(Controls, ResetOutsideListModeRefreshesThenGoesToStart) {
    setText(Control::txtStartFreq, " 2222.5 ");
    for (Control mode : {Control::optAutoSweep, Control::optSingleSweep, Control::optManualSweep}) {
        fields.setMode(mode);
        clearSent();
        controls.reset();
        EXPECT_EQ(commands(), std::vector<std::string>{"F2222.5"});
    }
    EXPECT_EQ(refreshes, 3);
}

}  // namespace
}  // namespace forms::test
