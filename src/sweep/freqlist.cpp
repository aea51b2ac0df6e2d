#include "sweep/freqlist.h"

#include <cmath>
#include <fstream>

#include "unit/numbers.h"
#include "unit/unittext.h"

namespace sweep {

namespace {

constexpr std::string_view kListSuffix = "FreqList.txt";
// A longer item cannot be a frequency anyone typed; it is kept short so a damaged file of one
// huge line costs no memory.
constexpr std::size_t kMaxItemLength = 64;

// Control characters (C0, DEL and the C1 range of Latin-1) and what file names cannot hold.
bool isForbiddenInName(unsigned char c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
    constexpr std::string_view kForbidden = "\\/:*?\"<>|";
    return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

class ItemReader {
  public:
    explicit ItemReader(ListLoad& load) : m_load(load) {}

    void feed(char c) {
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

    void finish() { finishItem(); }

  private:
    void finishItem() {
        std::string_view item = trimBlanks(m_item);
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
            item = trimBlanks(item.substr(1, item.size() - 2));
        }
        if (!item.empty() || m_overlong) accept(item);
        m_item.clear();
        m_overlong = false;
    }

    void accept(std::string_view item) {
        const auto number = m_overlong ? std::nullopt : unit::strictNumber(item);
        if (!number || !std::isfinite(*number)) {
            ++m_load.skippedItems;
            if (m_load.skippedLines.empty() || m_load.skippedLines.back() != m_line) {
                m_load.skippedLines.push_back(m_line);
            }
            return;
        }
        if (m_load.frequencies.size() < kMaxListEntries) {
            m_load.frequencies.push_back(*number);
        } else {
            ++m_load.ignoredFrequencies;
        }
    }

    ListLoad& m_load;
    std::string m_item;
    bool m_overlong = false;
    int m_line = 1;
};

}  // namespace

std::string listFileName(std::string_view serialNumber) {
    // Only path separators, drive and device prefixes (they need "\\" or ":"), what no file name
    // can hold and control characters are replaced. Blanks and dots stay as the unit gives them:
    // "FreqList.txt" always follows, so they never end the name, and "." or ".." followed by it
    // is a plain name in the current folder.
    std::string name(serialNumber);
    for (char& c : name) {
        if (isForbiddenInName(static_cast<unsigned char>(c))) c = '_';
    }
    return unit::utf8FromUnitText(name) + std::string(kListSuffix);
}

ListLoad readFrequencyList(const std::string& fileName) {
    ListLoad load;
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return load;
    load.opened = true;

    ItemReader reader(load);
    std::string chunk(64 * 1024, '\0');
    bool atStart = true;
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        std::string_view got(chunk.data(), static_cast<std::size_t>(in.gcount()));
        // Windows editors may save UTF-8 with a byte-order mark.
        if (atStart && got.starts_with("\xEF\xBB\xBF")) got.remove_prefix(3);
        atStart = false;
        for (char c : got) reader.feed(c);
    }
    if (in.bad()) load.opened = false;
    reader.finish();
    return load;
}

bool createListFile(const std::string& fileName) {
    std::ofstream out(fileName, std::ios::app);
    return static_cast<bool>(out);
}

}  // namespace sweep
