#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>

#include "cli/toolerror.h"
#include "core/logsetup.h"
#include "unit/numbers.h"

namespace cli {

namespace {

// The most units a bus can hold, as the link keeps them.
constexpr int kMaxSimulated = 32;
constexpr int kMaxRepeat = 1000000000;

double numberValue(const std::string& option, const std::string& text) {
    const auto value = unit::strictNumber(text);
    if (!value || !std::isfinite(*value)) {
        throw usageError(option + " wants a number, not \"" + text + "\"");
    }
    return *value;
}

int wholeValue(const std::string& option, const std::string& text, int lowest, int highest) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        value < lowest || value > highest) {
        throw usageError(option + " wants a whole number from " + std::to_string(lowest) + " to " +
                         std::to_string(highest) + ", not \"" + text + "\"");
    }
    return value;
}

bool readsAsNumber(const std::string& word) {
    return unit::strictNumber(word).has_value();
}

class Parser {
  public:
    explicit Parser(const std::vector<std::string>& words) : m_words(words) {}

    Options run() {
        while (m_next < m_words.size()) {
            const std::string word = m_words[m_next++];
            if (word == "--") {
                while (m_next < m_words.size()) positional(m_words[m_next++]);
            } else if (word.starts_with("--") || word == "-h") {
                option(word);
            } else if (word.starts_with("-") && word.size() > 1 && !readsAsNumber(word)) {
                throw usageError("unknown option " + word);
            } else {
                positional(word);
            }
        }
        return m_options;
    }

  private:
    void positional(const std::string& word) {
        if (m_options.subcommand.empty()) {
            m_options.subcommand = word;
        } else {
            m_options.arguments.push_back(word);
        }
    }

    std::string value(const std::string& name, const std::optional<std::string>& inline_) {
        if (inline_) return *inline_;
        if (m_next >= m_words.size()) throw usageError(name + " needs a value");
        return m_words[m_next++];
    }

    void option(const std::string& word) {
        std::string name = word;
        std::optional<std::string> inlineValue;
        if (const auto equals = word.find('='); equals != std::string::npos) {
            name = word.substr(0, equals);
            inlineValue = word.substr(equals + 1);
        }
        if (name == "-h") name = "--help";
        Options& o = m_options;
        const std::map<std::string, std::function<void()>> flags = {
            {"--help", [&] { o.help = true; }},
            {"--version", [&] { o.version = true; }},
            {"--json", [&] { o.json = true; }},
            {"--csv", [&] { o.csv = true; }},
            {"--continuous", [&] { o.continuous = true; }},
            {"--step-on-stdin", [&] { o.stepOnStdin = true; }},
        };
        const std::map<std::string, std::function<void(const std::string&)>> valued = {
            {"--unit",
             [&](const std::string& v) {
                 o.unit = v;
                 o.units.push_back(v);
             }},
            {"--trace", [&](const std::string& v) { o.trace = v; }},
            {"--log-level",
             [&](const std::string& v) {
                 o.logLevel = core::parseLogLevel(v);
                 if (!o.logLevel) throw usageError(core::logLevelRefusal(v));
             }},
            {"--simulate-faults", [&](const std::string& v) { o.faultFile = v; }},
            {"--interval", [&](const std::string& v) { o.interval = numberValue(name, v); }},
            {"--start", [&](const std::string& v) { o.start = numberValue(name, v); }},
            {"--stop", [&](const std::string& v) { o.stop = numberValue(name, v); }},
            {"--step", [&](const std::string& v) { o.step = numberValue(name, v); }},
            {"--dwell", [&](const std::string& v) { o.dwell = numberValue(name, v); }},
            {"--list", [&](const std::string& v) { o.listFile = v; }},
            {"--log", [&](const std::string& v) { o.logFile = v; }},
            {"--offset", [&](const std::string& v) { o.offsets.push_back(numberValue(name, v)); }},
            {"--repeat",
             [&](const std::string& v) { o.repeat = wholeValue(name, v, 1, kMaxRepeat); }},
        };
        if (name == "--simulate") {
            o.simulate = inlineValue ? wholeValue(name, *inlineValue, 1, kMaxSimulated) : 2;
        } else if (const auto flag = flags.find(name); flag != flags.end()) {
            if (inlineValue) throw usageError(name + " takes no value");
            flag->second();
        } else if (const auto setter = valued.find(name); setter != valued.end()) {
            setter->second(value(name, inlineValue));
        } else {
            throw usageError("unknown option " + name);
        }
        if (std::find(o.given.begin(), o.given.end(), name) == o.given.end())
            o.given.push_back(name);
    }

    const std::vector<std::string>& m_words;
    std::size_t m_next = 0;
    Options m_options;
};

}  // namespace

Options Options::parse(const std::vector<std::string>& words) {
    Options options = Parser(words).run();
    if (options.faultFile && options.simulate == 0)
        throw usageError("--simulate-faults gives simulated units their faults; add --simulate");
    return options;
}

}  // namespace cli
