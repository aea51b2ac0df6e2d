#include <QAbstractButton>
#include <QComboBox>
#include <QStatusBar>
#include <QTimer>
#include <functional>

#include "mainwindowfixture.h"

namespace forms::test {
namespace {

// A unit that never answers: the first exchange waits a whole reply limit, long enough for the
// window to handle many events meanwhile.
class SilentUnitTest : public MainWindowTest {
  protected:
    SilentUnitTest() {
        addUnit();
        addUnit([](auto& u) {
            u.productString = "VELD-1-12";
            u.serialNumber = "222";
        });
    }

    // A window started with both units answering; then they fall silent.
    void loadThenSilence() {
        window.reset();
        sim.setNeverAnswers(1, false);
        sim.setNeverAnswers(2, false);
        load();
        window->link().setReplyTimeLimit(std::chrono::milliseconds(300));
        sim.setNeverAnswers(1, true);
        sim.setNeverAnswers(2, true);
    }

    std::string status() const {
        return window->findChild<QStatusBar*>("statusLine")->currentMessage().toStdString();
    }
};

// Send, Self Test and the unit choice return to the event loop at once: a timer fires while the
// exchange still waits for the unit, and the outcome shows when the wait has ended.
TEST_F(SilentUnitTest, ExchangesLeaveTheWindowHandlingEvents) {
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* firstCommand;
        const char* unitNamed;
        const char* replyField;  // shows the empty reply
    };
    const Case cases[] = {
        {"Send",
         [this] {
             typeCommand("T");
             QTest::mouseClick(control<QAbstractButton>("cmdCommand"), Qt::LeftButton);
         },
         "T", "Unit 1", "txtRecv"},
        {"Self Test",
         [this] { QTest::mouseClick(control<QAbstractButton>("cmdSelfTest"), Qt::LeftButton); },
         "ST", "Unit 1", "txtSelfTest"},
        {"unit choice",
         [this] { QTest::keyClick(control<QComboBox>("cboUnitNumber"), Qt::Key_Down); }, "T",
         "Unit 2", "txtSN"},  // the refresh's last command goes to the new unit first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadThenSilence();
        control<QLineEdit>(c.replyField)->setText("before");
        sim.clearCommandLog();

        int ticksWhileWaiting = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (window->exchangesPending()) ++ticksWhileWaiting;
        });
        ticker.start(1);
        c.act();
        EXPECT_TRUE(window->exchangesPending()) << "the click waited for the unit";
        settle();
        ticker.stop();
        EXPECT_GT(ticksWhileWaiting, 0) << "no timer ran while the exchange waited";

        {
            const auto link = window->lockLink();
            ASSERT_FALSE(sim.commandLog().empty());
            EXPECT_EQ(sim.commandLog().front().command, c.firstCommand);
        }
        EXPECT_NE(status().find(c.unitNamed + std::string(" did not answer")), std::string::npos)
            << status();
        EXPECT_EQ(text(c.replyField), "");
        EXPECT_EQ(text("txtModel"), "");  // the refresh after it read nothing
    }
}

// Exit ends the program at once while the unit keeps the window's exchange waiting, and the
// window then closes without sending anything more (the refresh that would follow Send).
TEST_F(SilentUnitTest, ExitEndsAtOnceWhileAnExchangeWaits) {
    loadThenSilence();
    sim.clearCommandLog();
    typeCommand("T");
    QTest::mouseClick(control<QAbstractButton>("cmdCommand"), Qt::LeftButton);
    QTest::mouseClick(control<QAbstractButton>("cmdexit"), Qt::LeftButton);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(window->exchangesPending()) << "Exit came only after the exchange";
    window.reset();
    // The command may or may not have gone out before Exit; the refresh after it never does.
    const auto& log = sim.commandLog();
    ASSERT_LE(log.size(), 1U);
    if (!log.empty()) {
        EXPECT_EQ(log.front().command, "T");
    }
    EXPECT_EQ(sim.openHandleCount(), 0);
}

}  // namespace
}  // namespace forms::test
