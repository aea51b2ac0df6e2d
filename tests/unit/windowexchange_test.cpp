#include "unit/windowexchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/simhidplatform.h"
#include "usb/usblink.h"

namespace unit {
namespace {

using usb::ExchangeResult;

class WindowExchangeTest : public ::testing::Test {
  protected:
    WindowExchangeTest() {
        platform.setDefaultLatency(std::chrono::microseconds(0));
        sim::UnitConfig config;
        config.temperature = "35.2";
        platform.addUnit(config);
        link.findUnits();
    }
    std::vector<std::string> commandsSent() const {
        std::vector<std::string> sent;
        for (const auto& entry : platform.commandLog()) sent.push_back(entry.command);
        return sent;
    }

    sim::SimHidPlatform platform;
    usb::UsbLink link{platform};
    WindowExchange exchange{link};
};

// Without the USB interface nothing goes out and the reply held from before comes back; the
// command is still the last one, and a unit choice sends it whatever interface is chosen.
TEST_F(WindowExchangeTest, SkippedExchangeGivesTheHeldReplyAndKeepsTheCommand) {
    exchange.setUsbChosen(true);
    const usb::Reply answered = exchange.exchange("T");
    EXPECT_EQ(answered.result, ExchangeResult::Performed);
    EXPECT_EQ(answered.text, "35.2");

    exchange.setUsbChosen(false);
    const usb::Reply skipped = exchange.exchange("?");
    EXPECT_EQ(skipped.result, ExchangeResult::Skipped);
    EXPECT_EQ(skipped.text, "35.2");
    EXPECT_EQ(skipped.bytes, answered.bytes);
    EXPECT_EQ(exchange.lastCommand(), "?");
    EXPECT_EQ(commandsSent(), std::vector<std::string>{"T"});

    EXPECT_EQ(exchange.repeatLastCommand().result, ExchangeResult::Performed);
    EXPECT_EQ(commandsSent(), (std::vector<std::string>{"T", "?"}));
    EXPECT_EQ(exchange.heldReply().text, "01000011");
}

// A unit that stopped answering leaves an empty reply held; one that is gone leaves the last reply.
TEST_F(WindowExchangeTest, HeldReplyFollowsEveryExchangeThatWasAttempted) {
    exchange.setUsbChosen(true);
    exchange.exchange("T");
    link.setReplyTimeLimit(std::chrono::milliseconds(1));
    platform.setNeverAnswers(1, true);
    EXPECT_EQ(exchange.exchange("?").result, ExchangeResult::NoAnswer);
    EXPECT_EQ(exchange.heldReply().text, "");
    EXPECT_EQ(exchange.heldReply().bytes, std::vector<std::uint8_t>(64, 0));

    platform.setNeverAnswers(1, false);
    platform.unplug(1);
    link.findUnits();
    const usb::Reply skipped = exchange.exchange("T");
    EXPECT_EQ(skipped.result, ExchangeResult::Skipped);
    EXPECT_EQ(skipped.bytes, std::vector<std::uint8_t>(64, 0));
}

// Once the program is ending nothing more reaches the unit, by either way of sending.
TEST_F(WindowExchangeTest, AfterStopSendingEveryExchangeIsSkipped) {
    exchange.setUsbChosen(true);
    exchange.exchange("T");
    exchange.stopSending();
    EXPECT_EQ(exchange.exchange("?").result, ExchangeResult::Skipped);
    EXPECT_EQ(exchange.repeatLastCommand().result, ExchangeResult::Skipped);
    EXPECT_EQ(commandsSent(), std::vector<std::string>{"T"});
}

}  // namespace
}  // namespace unit
