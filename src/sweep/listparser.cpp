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
struct ByteOrderMark {
    std::string_view bytes;
    ListEncoding encoding;
};
// UTF-32's little-endian mark begins with UTF-16's: the longer match wins.
constexpr ByteOrderMark kByteOrderMarks[] = {
    {std::string_view("\x00\x00\xFE\xFF", 4), ListEncoding::Utf32BigEndian},
    {std::string_view("\xFF\xFE\x00\x00", 4), ListEncoding::Utf32LittleEndian},
    {"\xEF\xBB\xBF", ListEncoding::Utf8WithMark},
    {"\xFE\xFF", ListEncoding::Utf16BigEndian},
    {"\xFF\xFE", ListEncoding::Utf16LittleEndian},
};
constexpr std::size_t kLongestMark = 4;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string encodingName(ListEncoding encoding) {
    switch (encoding) {
        case ListEncoding::Plain:
        case ListEncoding::Utf8WithMark:
            break;
        case ListEncoding::Utf16LittleEndian:
            return "UTF-16 (little-endian)";
        case ListEncoding::Utf16BigEndian:
            return "UTF-16 (big-endian)";
        case ListEncoding::Utf32LittleEndian:
            return "UTF-32 (little-endian)";
        case ListEncoding::Utf32BigEndian:
            return "UTF-32 (big-endian)";
    }
    return "UTF-8";
}

void ListParser::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (!m_pastStart) {
            m_start.push_back(c);
            decideStart(false);
            continue;
        }
        if (m_load.readableEncoding()) consume(c);
    }
}

ListLoad ListParser::finish() {
    if (!m_pastStart) decideStart(true);
    if (m_load.readableEncoding()) finishItem();
    return std::exchange(m_load, ListLoad{});
}

void ListParser::decideStart(bool atEnd) {
    const ByteOrderMark* found = nullptr;
    bool mayGrow = false;
    for (const ByteOrderMark& mark : kByteOrderMarks) {
        if (m_start.size() < mark.bytes.size() && mark.bytes.starts_with(m_start)) mayGrow = true;
        if (std::string_view(m_start).starts_with(mark.bytes) &&
            (!found || mark.bytes.size() > found->bytes.size())) {
            found = &mark;
        }
    }
    if (mayGrow && !atEnd && m_start.size() < kLongestMark) return;
    m_pastStart = true;
    std::string_view content = m_start;
    if (found) {
        m_load.encoding = found->encoding;
        content.remove_prefix(found->bytes.size());
    }
    if (m_load.readableEncoding()) {
        for (char held : content) consume(held);
    }
    m_start.clear();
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
        m_load.frequencyLines.push_back(m_line);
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
