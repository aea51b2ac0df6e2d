// What a face's log line becomes: its area, its level, the server's filter, one printable line.
#include "scpi/serverlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logfilter.h"
#include "sim/fakeclock.h"

namespace {

using core::LogArea;
using core::LogLevel;

class ServerLogTest : public ::testing::Test {
  protected:
    scpi::ServerLog made(const char* variable) {
        return scpi::ServerLog([this](const std::string& line) { lines.push_back(line); },
                               core::LogFilter::of(std::nullopt, variable), clock);
    }

    sim::FakeClock clock;
    std::vector<std::string> lines;
};

TEST_F(ServerLogTest, APlainStringIsAnInfoLineOfTheFacesArea) {
    // A call site written for a plain string still compiles and logs.
    const scpi::ServerLog log = made("web=warning,lan=debug");
    log("serving");
    log.inArea(LogArea::lan)("linked");
    log.inArea(LogArea::lan)(LogLevel::debug, "asked");
    log.inArea(LogArea::web)("refused");  // below the web area's level
    log.inArea(LogArea::web)(LogLevel::warning, "plain HTTP");
    log.inArea(LogArea::scpi)(LogLevel::debug, "detail");  // below the default
    EXPECT_EQ(lines, (std::vector<std::string>{"[scpi] serving", "[lan] linked",
                                               "[lan] debug: asked", "[web] warning: plain HTTP"}));
}

TEST_F(ServerLogTest, ALambdaIsASinkOfEveryInfoLine) {
    std::vector<std::string> got;
    const scpi::ServerLog log = [&got](const std::string& line) { got.push_back(line); };
    log("one\ntwo");
    log(LogLevel::debug, "not this");
    EXPECT_EQ(got, std::vector<std::string>{"[scpi] one\\x0Atwo"});
    scpi::ServerLog none;
    none("nowhere");  // a log without a sink takes lines and drops them
}

TEST_F(ServerLogTest, EachAreaCountsItsOwnFloodAndTellsItInItsArea) {
    const scpi::ServerLog log = made(nullptr);
    for (int k = 0; k < 100; ++k) {
        log.inArea(LogArea::web).fromPeer("10.0.0.1", "web refusal");
        log.inArea(LogArea::lan).fromPeer("10.0.0.1", "lan refusal");
    }
    clock.advance(std::chrono::seconds(2));
    log.tellDropped();
    std::vector<std::string> told;
    for (const auto& line : lines) {
        if (line.find("dropped") != std::string::npos) told.push_back(line);
    }
    EXPECT_EQ(told, (std::vector<std::string>{
                        "[lan] warning: 80 more lines from 10.0.0.1 dropped",
                        "[web] warning: 80 more lines from 10.0.0.1 dropped",
                    }));
}

}  // namespace
