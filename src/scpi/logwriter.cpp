#include "scpi/logwriter.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "core/loglinetext.h"

namespace scpi {

namespace {

// How long the end of the program waits for the log to reach a slow stream.
constexpr std::chrono::seconds kDrainTime{2};
// How often the thread asks its log for the lines dropped from flooding clients.
constexpr std::chrono::seconds kDroppedCheck{1};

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
    std::optional<ServerLog> log;  // asked for dropped lines now and then

    void run() {
        std::unique_lock lock(mutex);
        auto nextCheck = std::chrono::steady_clock::now() + kDroppedCheck;
        for (;;) {
            wake.wait_until(lock, nextCheck, [this] { return stopping || !lines.empty(); });
            if (std::chrono::steady_clock::now() >= nextCheck) {
                nextCheck = std::chrono::steady_clock::now() + kDroppedCheck;
                if (log && !stopping) {
                    // The log writes back here: it is asked without the lock held.
                    const ServerLog asked = *log;
                    lock.unlock();
                    asked.tellDropped();
                    lock.lock();
                }
            }
            if (lines.empty()) {
                if (stopping) break;
                continue;
            }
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
    queue(*m_shared, line);
}

void LogWriter::queue(Shared& shared, const std::string& line) {
    std::string safe = core::logSafeText(line);
    {
        std::lock_guard lock(shared.mutex);
        if (shared.lines.size() >= kMaxQueued) {
            ++shared.lines.back().droppedAfter;
            ++shared.dropped;
            return;
        }
        shared.lines.push_back({std::move(safe)});
    }
    shared.wake.notify_one();
}

ServerLog LogWriter::log(core::LogFilter filter) {
    // The log's sink holds the writer's state weakly: the state holds the log.
    ServerLog made(
        [weak = std::weak_ptr<Shared>(m_shared)](const std::string& line) {
            if (auto shared = weak.lock()) LogWriter::queue(*shared, line);
        },
        filter);
    std::lock_guard lock(m_shared->mutex);
    m_shared->log = made;
    return made;
}

std::uint64_t LogWriter::dropped() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->dropped;
}

}  // namespace scpi
