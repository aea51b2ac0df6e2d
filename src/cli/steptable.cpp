#include "cli/steptable.h"

#include <cmath>

#include "cli/textout.h"
#include "cli/toolerror.h"
#include "unit/numbers.h"

namespace cli {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kFrequencyColumn = "frequency_mhz";
constexpr std::string_view kDwellColumn = "dwell_ms";
constexpr std::string_view kLevelColumn = "level_dbm";

enum class Column { Frequency, Dwell, Level };

std::string_view withoutMark(std::string_view bytes) {
    return bytes.starts_with(kUtf8Mark) ? bytes.substr(kUtf8Mark.size()) : bytes;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto comma = line.find(',');
        out.push_back(trimmed(line.substr(0, comma)));
        if (comma == std::string_view::npos) return out;
        line.remove_prefix(comma + 1);
    }
}

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<Column> columnNamed(std::string_view word) {
    if (sameWord(word, kFrequencyColumn)) return Column::Frequency;
    if (sameWord(word, kDwellColumn)) return Column::Dwell;
    if (sameWord(word, kLevelColumn)) return Column::Level;
    return std::nullopt;
}

std::string_view firstLine(std::string_view bytes) {
    return bytes.substr(0, bytes.find('\n'));
}

}  // namespace

bool StepTable::isTable(std::string_view bytes) {
    const std::string_view line = firstLine(withoutMark(bytes));
    if (line.size() > kMaxLineBytes) return false;
    for (std::string_view word : fields(line)) {
        if (sameWord(word, kFrequencyColumn)) return true;
    }
    return false;
}

StepTable StepTable::read(std::string_view bytes, const std::string& what) {
    bytes = withoutMark(bytes);
    std::uint64_t lineNumber = 0;
    auto refuse = [&](const std::string& why) -> ToolError {
        return usageError(what + ": line " + std::to_string(lineNumber) + ": " + why);
    };

    std::vector<Column> columns;
    StepTable table;
    while (!bytes.empty()) {
        ++lineNumber;
        const auto end = bytes.find('\n');
        const std::string_view raw = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (raw.size() > kMaxLineBytes) {
            throw refuse("longer than the " + std::to_string(kMaxLineBytes) +
                         " bytes a line may have");
        }
        if (lineNumber == 1) {
            for (std::string_view word : fields(raw)) {
                const auto column = columnNamed(word);
                if (!column) {
                    throw refuse("\"" + displayText(std::string(word), true) +
                                 "\" is no column; the columns are frequency_mhz, dwell_ms and "
                                 "level_dbm");
                }
                for (Column seen : columns) {
                    if (seen == *column) {
                        throw refuse("the column " + std::string(word) + " is named twice");
                    }
                }
                columns.push_back(*column);
            }
            continue;
        }
        if (trimmed(raw).empty()) continue;
        const std::vector<std::string_view> values = fields(raw);
        if (values.size() != columns.size()) {
            throw refuse(std::to_string(values.size()) + " values for the header's " +
                         std::to_string(columns.size()) + " columns");
        }
        if (table.frequencies.size() == kMaxPoints) {
            throw refuse("more than the " + std::to_string(kMaxPoints) + " points a list may have");
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto value = unit::strictNumber(values[i]);
            if (!value || !std::isfinite(*value)) {
                throw refuse("\"" + displayText(std::string(values[i]), true) + "\" is no number");
            }
            switch (columns[i]) {
                case Column::Frequency:
                    table.frequencies.push_back(*value);
                    break;
                case Column::Dwell:
                    table.dwellsMs.push_back(*value);
                    break;
                case Column::Level:
                    table.levelsDbm.push_back(*value);
                    break;
            }
        }
        table.lines.push_back(lineNumber);
    }
    if (table.frequencies.empty()) {
        throw usageError(what + " holds no point below its header line");
    }
    return table;
}

}  // namespace cli
