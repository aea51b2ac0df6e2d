#include "scpi/logwriter.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace scpi {

namespace {

// How long the end of the program waits for the log to reach a slow stream.
constexpr std::chrono::seconds kDrainTime{2};

}  // namespace

struct LogWriter::Shared {
    std::ostream& out;
    std::string prefix;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    struct Line {
        std::string text;
        std::uint64_t droppedAfter = 0;  // lines that found the queue full after this one
    };
    std::deque<Line> lines;
    std::uint64_t dropped = 0;
    bool writing = false;
    bool stopping = false;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !lines.empty(); });
            if (lines.empty()) break;
            Line line = std::move(lines.front());
            lines.pop_front();
            writing = true;
            lock.unlock();
            out << prefix << line.text << '\n';
            if (line.droppedAfter > 0) {
                out << prefix << "(" << line.droppedAfter
                    << " log lines dropped: the log was not read)\n";
            }
            out.flush();
            lock.lock();
            writing = false;
            if (lines.empty()) drained.notify_all();
        }
        drained.notify_all();
    }
};

LogWriter::LogWriter(std::ostream& out, std::string prefix)
    : m_shared(std::make_shared<Shared>(out, std::move(prefix))) {
    std::thread([shared = m_shared] { shared->run(); }).detach();
}

LogWriter::~LogWriter() {
    std::unique_lock lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->wake.notify_one();
    m_shared->drained.wait_for(lock, kDrainTime,
                               [this] { return m_shared->lines.empty() && !m_shared->writing; });
}

void LogWriter::write(std::string line) {
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->lines.size() >= kMaxQueued) {
            ++m_shared->lines.back().droppedAfter;
            ++m_shared->dropped;
            return;
        }
        m_shared->lines.push_back({std::move(line)});
    }
    m_shared->wake.notify_one();
}

ServerLog LogWriter::log() {
    return [this](const std::string& line) { write(line); };
}

std::uint64_t LogWriter::dropped() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->dropped;
}

}  // namespace scpi
