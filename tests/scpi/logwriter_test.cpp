// The server's log never holds up the network thread, whatever becomes of its stream.
#include "scpi/logwriter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>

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
    // The lines kept, in order, and where the others were lost.
    const std::string text = buffer.text();
    const std::uint64_t kept = 5000 - dropped;
    EXPECT_EQ(text.rfind("quor serve: line 0\nquor serve: line 1\n", 0), 0u);
    EXPECT_NE(text.find("quor serve: line " + std::to_string(kept - 1) + "\nquor serve: (" +
                        std::to_string(dropped) + " log lines dropped: the log was not read)\n"),
              std::string::npos);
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
