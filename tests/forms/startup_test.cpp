#include <QStatusBar>

#include "forms/fields.h"
#include "forms/sweepcontrols.h"
#include "forms/widgetfields.h"
#include "mainwindowfixture.h"
#include "sim/fakeclock.h"

namespace forms::test {
namespace {

using Control = forms::Control;

// Writes "shown" into the recorder's log when the window is first shown.
class ShowRecorder : public QObject {
  public:
    explicit ShowRecorder(std::vector<std::string>& log) : m_log(log) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) m_log.emplace_back("shown");
        return false;
    }

  private:
    std::vector<std::string>& m_log;
};

TEST_F(MainWindowTest, StartUpDiscoversOnceAndRefreshesTwiceBeforeShowing) {
    addUnit();
    create();
    ShowRecorder shown(recorder.log);
    window->installEventFilter(&shown);
    window->start();
    settle();
    EXPECT_EQ(recorder.log, concat({{"discovery"}, kRefreshCommands, kRefreshCommands, {"shown"}}));
}

// An 8 ms unit that lets one reply pass during start-up (busy, say): the link must not take its
// late reply for the next command's, so after start-up every field shows what the unit holds.
TEST(StartUpWithAMissedReply, EveryFieldShowsWhatTheUnitHolds) {
    const std::pair<const char*, std::string> expected[] = {
        {"txtModel", "QUOR-2-20"},
        {"txtSN", "11111"},
        {"txtFmin", "2000.000"},
        {"txtFmax", "20000.000"},
        {"txtRefFreq", "100.0"},
        {"txtPmin", "-10.0"},
        {"txtPmax", "13.0"},
        {"txtNOVOstate", "Locked"},
        {"txtFirmware", "V2.14 2019-03-07"},
        {"txtHealth", "Good"},
        {"txtCurrentFreq", "2000.000000"},
        {"txtExtRefFreq", "10.0 MHz"},
        {"txtLmax", "+10.0"},
        {"txtLmin", "-10.0"},
        {"txtCurrentRFlevel", "+9.5"},
        {"txtPLLstatus", "Locked"},
        {"txtTemp", "35.2"},
    };
    for (int missed : {0, 1, 3, 10, 12, 17, 18}) {
        sim::FakeClock clock;
        sim::SimHidPlatform bus(clock);
        bus.setDefaultLatency(std::chrono::milliseconds(8));
        sim::UnitConfig config;
        config.serialNumber = "11111";
        config.reference = "ExtXtal";
        config.levelOption = true;
        const int k = bus.addUnit(config);
        bus.muteReplyToCommand(k, missed);
        MainWindow window(bus);
        window.setEndProgram([] {});
        const auto start = clock.now();
        window.start();
        settle(window);
        for (const auto& [name, text] : expected) {
            EXPECT_EQ(window.findChild<QLineEdit*>(QLatin1String(name))->text().toStdString(), text)
                << name << ", reply to command " << missed << " missed";
        }
        EXPECT_TRUE(window.findChild<QStatusBar*>()->currentMessage().isEmpty()) << missed;
        EXPECT_LE(clock.now() - start, std::chrono::milliseconds(1500)) << missed;
    }
}

TEST_F(MainWindowTest, StartUpFillsTheSweepFieldsFromTheUnitLimits) {
    addUnit([](auto& u) {
        u.fmin = 2000;
        u.fmax = 20000;
    });
    load();
    EXPECT_EQ(text("txtFmin"), "2000.000");
    EXPECT_EQ(text("txtFmax"), "20000.000");
    EXPECT_EQ(text("txtStartFreq"), "2000.000000");
    EXPECT_EQ(text("txtStopFreq"), "20000.000000");
    EXPECT_EQ(text("txtStepSize"), "50.000000");
    EXPECT_EQ(text("txtDwellTime"), "50.0");
    EXPECT_EQ(text("txtUnitsConnected"), "1");
    EXPECT_TRUE(control<QAbstractButton>("optAutoSweep")->isChecked());
    EXPECT_TRUE(control<QAbstractButton>("optUSB")->isChecked());
    EXPECT_FALSE(control<QAbstractButton>("optLPT1")->isChecked());
    EXPECT_DOUBLE_EQ(window->sweepControls().currentFrequency(), 2000.0);
    EXPECT_FALSE(window->sweepControls().stopRequested());
    EXPECT_EQ(window->sweepControls().dwellMs(), 1);
}

TEST_F(MainWindowTest, StartUpWithoutAUnitLeavesTheFieldsEmpty) {
    sim.addUnopenableDevice();
    load();
    EXPECT_EQ(recorder.log, std::vector<std::string>{"discovery"});
    for (const char* name : {"txtModel", "txtSN", "txtFmin", "txtFmax", "txtTemp", "txtPLLstatus",
                             "txtStartFreq", "txtStopFreq", "txtLmax", "txtCurrentRFlevel"}) {
        EXPECT_EQ(text(name), "") << name;
    }
    EXPECT_EQ(text("txtExtRefFreq"), " MHz");
    EXPECT_EQ(text("txtUnitsConnected"), "0");
    EXPECT_EQ(text("txtStepSize"), "50.000000");
    EXPECT_EQ(text("txtDwellTime"), "50.0");
    EXPECT_EQ(window->fields().textColor(Control::txtPLLstatus), forms::kDarkRed);
    EXPECT_FALSE(window->fields().isVisible(Control::txtExtRefFreq));
    EXPECT_FALSE(window->fields().isVisible(Control::lblRFlevel));
    EXPECT_DOUBLE_EQ(window->sweepControls().currentFrequency(), 0.0);
}

struct RefreshCase {
    const char* name;
    std::function<void(sim::UnitConfig&)> unit;
    std::vector<std::pair<const char*, std::string>> texts;
    bool extRefShown;
    bool levelShown;
};

void PrintTo(const RefreshCase& c, std::ostream* os) {
    *os << c.name;
}

class RefreshThroughWindow : public MainWindowTest,
                             public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshThroughWindow, WritesTheFieldsAsTheUnitAnswers) {
    const RefreshCase& c = GetParam();
    addUnit(c.unit);
    load();
    for (const auto& [field, expected] : c.texts) EXPECT_EQ(text(field), expected) << field;
    forms::Fields& f = window->fields();
    EXPECT_EQ(f.isVisible(Control::txtExtRefFreq), c.extRefShown);
    EXPECT_EQ(f.isVisible(Control::lblExtRefFreq), c.extRefShown);
    for (Control level :
         {Control::txtCurrentRFlevel, Control::txtLmin, Control::txtLmax, Control::lblRFlevel,
          Control::lblLminUnit, Control::lblLmaxUnit, Control::lblLmax, Control::lblLmin}) {
        EXPECT_EQ(f.isVisible(level), c.levelShown) << WidgetFields::controlName(level);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefreshThroughWindow,
    ::testing::Values(
        RefreshCase{"ExtXtalWithLevels",
                    [](auto& u) {
                        u.reference = "ExtXtal";
                        u.extReferenceMHz = "10.0";
                        u.levelOption = true;
                        u.levelMax = "10";
                        u.levelMin = "-10";
                        u.rfLevel = "0";
                    },
                    {{"txtExtRefFreq", "10.0 MHz"},
                     {"txtLmax", "+10.0"},
                     {"txtLmin", "-10.0"},
                     {"txtCurrentRFlevel", "0.0"}},
                    true,
                    true},
        RefreshCase{"InternalWithoutLevelsStillWritesThem",
                    [](auto& u) {
                        u.reference = "Int";
                        u.extReferenceMHz = "";
                        u.levelOption = false;
                        u.levelMax = "10";
                    },
                    {{"txtExtRefFreq", " MHz"}, {"txtLmax", "+10.0"}},
                    false,
                    false},
        RefreshCase{"ExternalReference", [](auto& u) { u.reference = "Ext"; }, {}, false, false},
        RefreshCase{"NumbersInTheirPatterns",
                    [](auto& u) {
                        u.locations = {{3, "2000"}, {5, "100"}, {6, "-10"}, {16, "4500.1"}};
                    },
                    {{"txtFmin", "2000.000"},
                     {"txtRefFreq", "100.0"},
                     {"txtPmin", "-10.0"},
                     {"txtCurrentFreq", "4500.100000"}},
                    false,
                    false},
        RefreshCase{"ModelStartingWithNul",
                    [](auto& u) {
                        u.locations = {{0, std::string("\0QUOR", 5)}};
                    },
                    {{"txtModel", ""}, {"txtUnitsConnected", "0"}},
                    false,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
    const char* answer;
    const char* shown;
    forms::Rgb color;
};

TEST_F(MainWindowTest, PllStatusTextAndColourFollowTheLockBits) {
    const int k = addUnit([](auto& u) { u.status = "01000011"; });
    load();
    const StatusCase cases[] = {
        {"00000001", "YIG Unlocked", forms::kDarkRed},
        {"00000000", "YIG Unlocked", forms::kDarkRed},  // no new text: the old one stays
        {"00000011", "Locked", forms::kGreen},
        {"00000000", "Locked", forms::kGreen},
        {"00000010", "100MHz Unlocked", forms::kDarkRed},
    };
    for (const StatusCase& c : cases) {
        sim.unit(k).setStatus(c.answer);
        window->refreshUnitInfo();
        settle();
        EXPECT_EQ(text("txtPLLstatus"), c.shown) << c.answer;
        EXPECT_EQ(window->fields().textColor(Control::txtPLLstatus), c.color) << c.answer;
    }
}

TEST_F(MainWindowTest, UpdateInfoClickRefreshesTwiceAndClearsTheBox) {
    addUnit();
    load();
    recorder.log.clear();
    click("chkUpdateInfo");
    EXPECT_EQ(recorder.log, concat({kRefreshCommands, kRefreshCommands}));
    EXPECT_FALSE(control<QAbstractButton>("chkUpdateInfo")->isChecked());
}

// A refresh reads the sweep fields when it starts and writes them back in their patterns; what
// the operator types into one meanwhile stays, and the fields left alone are still written.
TEST_F(MainWindowTest, TypingDuringARefreshIsKeptAndTheOtherFieldsAreStillWritten) {
    addUnit();
    load();
    sim.setLatency(1, std::chrono::milliseconds(20));
    control<QLineEdit>("txtStopFreq")->setText("3000");
    QTest::mouseClick(control<QAbstractButton>("chkUpdateInfo"), Qt::LeftButton);
    ASSERT_TRUE(window->exchangesPending());
    auto* start = control<QLineEdit>("txtStartFreq");
    start->selectAll();
    QTest::keyClicks(start, "2500");
    settle();
    EXPECT_EQ(text("txtStartFreq"), "2500");
    EXPECT_EQ(text("txtStopFreq"), "3000.000000");
}

TEST_F(MainWindowTest, RefreshClickDiscoversAndRefreshesTwice) {
    addUnit();
    load();
    recorder.log.clear();
    click("chkRefreshUnits");
    EXPECT_EQ(recorder.log,
              concat({{"discovery"}, kRefreshCommands, {"discovery"}, kRefreshCommands}));
    EXPECT_FALSE(control<QAbstractButton>("chkRefreshUnits")->isChecked());
    EXPECT_EQ(sim.openHandleCount(), 1);
}

TEST_F(MainWindowTest, ChoosingAUnitSendsItTheLastCommandFirst) {
    addUnit([](auto& u) { u.serialNumber = "111"; });
    const int second = addUnit([](auto& u) {
        u.productString = "VELD-1-12";
        u.serialNumber = "222";
    });
    load();
    click("cmdStepUp");                // sends F2050 to unit 1, with no refresh after it
    QTRY_VERIFY(window->sweepIdle());  // the step goes out on the sweep's own thread
    sim.clearCommandLog();
    QTest::keyClick(control<QComboBox>("cboUnitNumber"), Qt::Key_Down);
    settle();

    std::vector<std::string> toSecond;
    for (const auto& entry : sim.commandLog()) {
        EXPECT_EQ(entry.unit, second);
        toSecond.push_back(entry.command);
    }
    EXPECT_EQ(toSecond, concat({{"F2050"}, kRefreshCommands}));
    EXPECT_EQ(text("txtSN"), "222");
    EXPECT_TRUE(window->commandIsDefault());
}

// Discovery shows the current unit's name in the edit part without choosing it, so merely passing
// through the box, or typing another unit's name into it, must not choose a unit either.
TEST_F(MainWindowTest, TypingOrPassingThroughTheUnitBoxChoosesNothing) {
    addUnit();
    addUnit([](auto& u) { u.productString = "VELD-1-12"; });
    startActive();
    auto* units = control<QComboBox>("cboUnitNumber");
    auto leave = [&] { control("txtModel")->setFocus(); };
    auto enter = [&] { QTest::keyClick(units->lineEdit(), Qt::Key_Return); };
    const struct {
        const char* typed;  // nullptr: the edit part as discovery left it
        std::function<void()> confirm;
    } cases[] = {{nullptr, leave}, {"VELD-1-12", enter}, {"VELD-1-12", leave}, {"VE", enter}};
    ASSERT_EQ(units->currentText(), "QUOR-2-20");
    for (const auto& c : cases) {
        units->setFocus();
        if (c.typed != nullptr) {
            units->lineEdit()->clear();
            QTest::keyClicks(units->lineEdit(), c.typed);
        }
        recorder.log.clear();
        c.confirm();
        EXPECT_TRUE(recorder.log.empty())
            << (c.typed ? c.typed : "untouched") << ": " << recorder.log.size() << " commands sent";
    }
    EXPECT_EQ(text("txtModel"), "QUOR-2-20");
}

// After every discovery unit 1 is current, and the unit box shows its entry: never the product
// string of whatever HID interface was enumerated last (another unit, or a foreign device).
TEST(UnitBox, ShowsTheCurrentUnitAfterDiscovery) {
    auto unit = [](const char* product, const char* serial) {
        return [product, serial](sim::SimHidPlatform& bus) {
            sim::UnitConfig config;
            config.productString = product;
            config.serialNumber = serial;
            bus.addUnit(config);
        };
    };
    auto foreign = [](sim::SimHidPlatform& bus) { bus.addForeignProductDevice(u"PICkit Serial"); };
    using Setup = std::function<void(sim::SimHidPlatform&)>;
    const struct {
        const char* name;
        std::vector<Setup> bus;
        const char* shown;
        const char* serial;  // txtSN: the unit the fields show
    } cases[] = {
        {"two units", {unit("QUOR-2-20", "111"), unit("VELD-0.5-6", "222")}, "QUOR-2-20", "111"},
        {"a foreign device last", {unit("VELD-0.5-6", "222"), foreign}, "VELD-0.5-6", "222"},
        {"only a foreign device", {foreign}, "", ""},
    };
    for (const auto& c : cases) {
        sim::SimHidPlatform bus;
        bus.setDefaultLatency(std::chrono::microseconds{0});
        for (const Setup& add : c.bus) add(bus);
        MainWindow window(bus);
        window.setEndProgram([] {});
        window.load();
        settle(window);
        auto* units = window.findChild<QComboBox*>(QStringLiteral("cboUnitNumber"));
        auto* serial = window.findChild<QLineEdit*>(QStringLiteral("txtSN"));
        EXPECT_EQ(units->currentText().toStdString(), c.shown) << c.name;
        EXPECT_EQ(serial->text().toStdString(), c.serial) << c.name;

        // A Refresh after choosing another unit makes unit 1 current again, box and fields alike.
        if (units->count() > 1) {
            QTest::keyClick(units, Qt::Key_Down);
            settle(window);
            ASSERT_EQ(serial->text().toStdString(), "222") << c.name;
            QTest::mouseClick(window.findChild<QAbstractButton*>(QStringLiteral("chkRefreshUnits")),
                              Qt::LeftButton);
            settle(window);
            EXPECT_EQ(units->currentText().toStdString(), c.shown) << c.name << ", after Refresh";
            EXPECT_EQ(serial->text().toStdString(), c.serial) << c.name << ", after Refresh";
        }
    }
}

TEST_F(MainWindowTest, DeniedAccessIsExplainedOnTheStatusLine) {
    const std::string path = sim.addPermissionDeniedUnit();
    load();
    const std::string message =
        window->findChild<QStatusBar*>("statusLine")->currentMessage().toStdString();
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find("70-quor-synthesizer.rules"), std::string::npos) << message;
    EXPECT_NE(message.find("udevadm"), std::string::npos) << message;
    EXPECT_EQ(text("txtUnitsConnected"), "0");
}

TEST_F(MainWindowTest, SilentUnitIsReportedOnTheStatusLine) {
    const int k = addUnit();
    sim.setNeverAnswers(k, true);
    create();
    window->link().setReplyTimeLimit(std::chrono::milliseconds{1});
    window->load();
    settle();
    const QString message = window->findChild<QStatusBar*>("statusLine")->currentMessage();
    EXPECT_TRUE(message.contains("did not answer")) << message.toStdString();
}

}  // namespace
}  // namespace forms::test
