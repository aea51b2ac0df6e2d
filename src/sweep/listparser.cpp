#include "sweep/listparser.h"

#include <cmath>
#include <utility>

#include "unit/commands.h"
#include "unit/numbers.h"

namespace sweep {

namespace {

// A longer item cannot be a frequency anyone typed; it is kept short so a damaged file of one
// huge line costs no memory.
constexpr std::size_t kMaxItemLength = 64;
// Windows editors may save UTF-8 with a byte-order mark.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

void ListParser::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (!m_pastStart) {
            if (c == kByteOrderMark[m_byteOrderMarkSeen]) {
                if (++m_byteOrderMarkSeen == kByteOrderMark.size()) m_pastStart = true;
                continue;
            }
            // Not a mark after all: what was held back is content.
            m_pastStart = true;
            for (char held : kByteOrderMark.substr(0, m_byteOrderMarkSeen)) consume(held);
        }
        consume(c);
    }
}

ListLoad ListParser::finish() {
    if (!m_pastStart) {
        m_pastStart = true;
        for (char held : kByteOrderMark.substr(0, m_byteOrderMarkSeen)) consume(held);
    }
    finishItem();
    return std::exchange(m_load, ListLoad{});
}

void ListParser::consume(char c) {
    if (c == '\n' || c == ',') {
        finishItem();
        if (c == '\n') ++m_line;
        return;
    }
    if (m_item.size() < kMaxItemLength) {
        m_item.push_back(c);
    } else {
        m_overlong = true;
    }
}

void ListParser::finishItem() {
    std::string_view item = trimBlanks(m_item);
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
        item = trimBlanks(item.substr(1, item.size() - 2));
    }
    if (m_overlong) {
        skip();
    } else if (!item.empty()) {
        accept(item);
    }
    m_item.clear();
    m_overlong = false;
}

void ListParser::accept(std::string_view item) {
    const auto number = unit::strictNumber(item);
    // The sweep sends the entry rounded to 15 digits; a unit would cut a command longer than it
    // takes and act on another frequency.
    if (!number || !std::isfinite(*number) ||
        unit::frequencyCommand(unit::roundToPlainForm(*number)).empty()) {
        skip();
        return;
    }
    if (m_load.frequencies.size() < kMaxListEntries) {
        m_load.frequencies.push_back(*number);
        m_load.lines.push_back(m_line);
    } else {
        ++m_load.ignoredFrequencies;
    }
}

void ListParser::skip() {
    ++m_load.skippedItems;
    if (m_lastSkippedLine == m_line) return;
    m_lastSkippedLine = m_line;
    ++m_load.skippedLineCount;
    if (m_load.skippedLines.size() < ListLoad::kKeptSkippedLines) {
        m_load.skippedLines.push_back(m_line);
    }
}

}  // namespace sweep
