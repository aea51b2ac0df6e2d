#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/logarea.h"
#include "core/loglevel.h"
#include "core/printabletext.h"

namespace core {

// Which lines a program logs: a level for every area, and areas of their own level.
//
// `--log-level LEVEL` sets the level of every area; the environment variable QUOR_LOG names
// areas with levels of their own ("usb=debug,web=warning"), and an area it names keeps its level
// whatever the option says: the variable is the narrower of the two. A bare level in the
// variable ("QUOR_LOG=debug") is the level of the other areas when no option gives one.
class LogFilter {
  public:
    static constexpr LogLevel kDefaultLevel = LogLevel::info;
    static constexpr const char* kVariable = "QUOR_LOG";

    LogFilter() = default;
    explicit LogFilter(LogLevel level) : m_default(level) {}

    LogLevel levelOf(LogArea area) const {
        return m_areas[static_cast<std::size_t>(area)].value_or(m_default);
    }
    bool passes(LogArea area, LogLevel level) const { return level <= levelOf(area); }

    // Reads the variable's text: entries separated by commas, blanks or semicolons. What it
    // cannot read is told back, one text per entry, and left out; the rest applies.
    std::vector<std::string> applyVariable(std::string_view text, bool optionGiven) {
        std::vector<std::string> problems;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find_first_of(", ;\t", at);
            const std::string_view entry =
                text.substr(at, end == std::string_view::npos ? text.size() - at : end - at);
            at = end == std::string_view::npos ? text.size() : end + 1;
            if (entry.empty()) continue;
            const std::size_t equals = entry.find('=');
            if (equals == std::string_view::npos) {
                const auto level = parseLogLevel(entry);
                if (!level) {
                    problems.push_back("\"" + printableText(entry) + "\" is no level (" +
                                       levelList() + ")");
                } else if (!optionGiven) {
                    m_default = *level;
                }
                continue;
            }
            const auto area = parseLogArea(entry.substr(0, equals));
            const auto level = parseLogLevel(entry.substr(equals + 1));
            if (!area) {
                problems.push_back("\"" + printableText(entry.substr(0, equals)) +
                                   "\" is no area (" + areaList() + ")");
            } else if (!level) {
                problems.push_back("\"" + printableText(entry.substr(equals + 1)) +
                                   "\" is no level (" + levelList() + ")");
            } else {
                m_areas[static_cast<std::size_t>(*area)] = *level;
            }
        }
        return problems;
    }

    // The filter of a program: its --log-level (when given) and the variable's text (when set).
    static LogFilter of(std::optional<LogLevel> option, const char* variable,
                        std::vector<std::string>* problems = nullptr) {
        LogFilter filter(option.value_or(kDefaultLevel));
        if (variable != nullptr) {
            auto found = filter.applyVariable(variable, option.has_value());
            if (problems != nullptr) {
                for (auto& problem : found)
                    problems->push_back(std::string(kVariable) + ": " + problem + ", left out");
            }
        }
        return filter;
    }

    static std::string levelList() { return joined(kLogLevelNames); }
    static std::string areaList() { return joined(kLogAreaNames); }

  private:
    template <typename Names>
    static std::string joined(const Names& names) {
        std::string out;
        for (const std::string_view name : names) {
            if (!out.empty()) out += ", ";
            out += name;
        }
        return out;
    }

    LogLevel m_default = kDefaultLevel;
    std::array<std::optional<LogLevel>, kLogAreaNames.size()> m_areas{};
};

}  // namespace core
