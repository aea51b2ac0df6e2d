#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/logarea.h"
#include "core/logfilter.h"
#include "core/loglevel.h"
#include "core/loglinetext.h"

namespace core {

// The log of a program that has no log of its own (the window, quor, quor-lpt,
// quor-virtual-unit): lines on standard error as "PROGRAM: [area] text", filtered by the
// program's LogFilter. Each line is written whole, in one call, whichever thread logs it. The
// server gives it its own sink (a thread that never holds up the network).
class Logger {
  public:
    using Sink = std::function<void(const std::string& line)>;

    static Logger& instance() {
        static Logger logger;
        return logger;
    }

    void configure(std::string program, LogFilter filter) {
        std::lock_guard lock(m_mutex);
        m_program = std::move(program);
        m_filter = filter;
    }
    // The lines' destination instead of standard error; an empty sink brings it back.
    void setSink(Sink sink) {
        std::lock_guard lock(m_mutex);
        m_sink = std::move(sink);
    }
    LogFilter filter() const {
        std::lock_guard lock(m_mutex);
        return m_filter;
    }

    bool enabled(LogArea area, LogLevel level) const {
        std::lock_guard lock(m_mutex);
        return m_filter.passes(area, level);
    }

    void write(LogArea area, LogLevel level, std::string_view text) {
        std::lock_guard lock(m_mutex);
        if (!m_filter.passes(area, level)) return;
        const std::string line = logLineText(area, level, text);
        if (m_sink) {
            m_sink(line);
            return;
        }
        const std::string whole =
            (m_program.empty() ? std::string() : m_program + ": ") + line + "\n";
        std::fwrite(whole.data(), 1, whole.size(), stderr);
        std::fflush(stderr);
    }

  private:
    Logger() = default;

    mutable std::mutex m_mutex;
    std::string m_program;
    LogFilter m_filter;
    Sink m_sink;
};

inline void logLine(LogArea area, LogLevel level, std::string_view text) {
    Logger::instance().write(area, level, text);
}

inline bool logEnabled(LogArea area, LogLevel level) {
    return Logger::instance().enabled(area, level);
}

}  // namespace core
