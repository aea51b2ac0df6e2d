// The server's log never holds up the network thread, whatever becomes of its stream.
#include "scpi/logwriter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

namespace {

// A stream that takes nothing until it is opened: stderr into a pipe nobody reads.
class StuckBuffer : public std::streambuf {
  public:
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_wake.notify_all();
    }
    std::string text() {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

  protected:
    int_type overflow(int_type c) override {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_open; });
        if (c != traits_type::eof()) m_text.push_back(static_cast<char>(c));
        return c;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_open = false;
    std::string m_text;
};

TEST(LogWriter, StuckStreamDropsLinesInsteadOfBlockingAndSaysHowMany) {
    StuckBuffer buffer;
    std::ostream out(&buffer);
    std::uint64_t dropped = 0;
    {
        scpi::LogWriter writer(out, "quor serve: ");
        const scpi::ServerLog log = writer.log();
        for (int k = 0; k < 5000; ++k) log("line " + std::to_string(k));
        // The writer's thread holds at most one line besides the queue.
        dropped = writer.dropped();
        EXPECT_GE(dropped, 5000 - scpi::LogWriter::kMaxQueued - 1);
        buffer.open();
    }
    // The lines kept, in order, and after each one how many were lost there; together they
    // account for every line.
    std::istringstream text(buffer.text());
    std::string line;
    int previous = -1;
    std::uint64_t kept = 0;
    std::uint64_t told = 0;
    while (std::getline(text, line)) {
        ASSERT_EQ(line.rfind("quor serve: ", 0), 0u) << line;
        line.erase(0, 12);
        if (line.rfind("[scpi] line ", 0) == 0) {
            line.erase(0, 7);
            const int number = std::stoi(line.substr(5));
            EXPECT_GT(number, previous);
            previous = number;
            ++kept;
        } else {
            const std::string notice = " log lines dropped: the log was not read)";
            ASSERT_EQ(line.front(), '(') << line;
            ASSERT_EQ(line.substr(line.find(' ')), notice) << line;
            told += std::stoull(line.substr(1));
        }
    }
    EXPECT_EQ(told, dropped);
    EXPECT_EQ(kept + told, 5000u);
}

TEST(LogWriter, EveryLineArrivesInOrderWhenTheStreamKeepsUp) {
    std::ostringstream out;
    {
        scpi::LogWriter writer(out, "p: ");
        for (int k = 0; k < 100; ++k) writer.write(std::to_string(k));
    }
    std::string expected;
    for (int k = 0; k < 100; ++k) expected += "p: " + std::to_string(k) + "\n";
    EXPECT_EQ(out.str(), expected);
}

}  // namespace

namespace {

// What the stream holds once the writer has ended.
template <typename Write>
std::string writtenBy(Write write) {
    std::ostringstream out;
    {
        scpi::LogWriter writer(out, "p: ");
        write(writer);
    }
    return out.str();
}

TEST(LogWriter, ALineIsOneLineOnTheStreamWhateverItHolds) {
    const std::string text = writtenBy([](scpi::LogWriter& writer) {
        writer.write("client 10.0.0.1 said \"x\nquor serve: unit 1 is gone\x1b[2J\r\"");
    });
    EXPECT_EQ(text, "p: client 10.0.0.1 said \"x\\x0Aquor serve: unit 1 is gone\\x1B[2J\\x0D\"\n");
}

TEST(LogWriter, TellsWhatAFloodingClientHadDroppedOnceItQuiets) {
    StuckBuffer buffer;  // read while the writer's thread writes: it locks
    buffer.open();
    std::ostream out(&buffer);
    scpi::LogWriter writer(out, "p: ");
    const scpi::ServerLog log = writer.log().inArea(core::LogArea::web);
    for (int k = 0; k < 500; ++k) log.fromPeer("10.0.0.9", "refused " + std::to_string(k));
    // No later line carries the count: the writer's thread asks for it.
    const std::string told = "p: [web] warning: ";
    std::string dropped;
    for (int wait = 0; wait < 100 && dropped.empty(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::istringstream lines(buffer.text());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("more lines from 10.0.0.9 dropped") != std::string::npos) dropped = line;
        }
    }
    ASSERT_FALSE(dropped.empty()) << buffer.text();
    ASSERT_EQ(dropped.rfind(told, 0), 0u) << dropped;
    const auto count = std::stoul(dropped.substr(told.size()));
    std::istringstream lines(buffer.text());
    unsigned long kept = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("] refused ") != std::string::npos) ++kept;
    }
    EXPECT_EQ(kept + count, 500u);
    EXPECT_LE(kept, 40u);
}

}  // namespace
