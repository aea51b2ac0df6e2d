#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "core/logfilter.h"
#include "scpi/serverlog.h"

namespace scpi {

// The server's log, written to a stream by a thread of its own. The network thread only queues
// a line: a stream that does not take it (stderr into a pipe nobody reads) never holds it up.
// At most kMaxQueued lines wait; lines beyond are dropped, and the next line written says how
// many. Each line is written as one line: control bytes a line brings are escaped here, whoever
// wrote it. Once a second the thread tells the lines its ServerLog dropped from a flooding
// client, so a flood that ends is summed up at once. The stream must outlive the writer; one stuck
// for good when the writer ends is left to its thread, which the end of the program ends.
class LogWriter {
  public:
    static constexpr std::size_t kMaxQueued = 1024;

    LogWriter(std::ostream& out, std::string prefix);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void write(std::string line);
    // The server's log, writing here; lines pass when the filter lets them.
    ServerLog log(core::LogFilter filter = {});
    std::uint64_t dropped() const;

    struct Shared;

  private:
    static void queue(Shared& shared, const std::string& line);

    std::shared_ptr<Shared> m_shared;
};

}  // namespace scpi
