#include "sim/unitmodel.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace sim {

namespace {

const std::string kError = "ERR";
const std::string kOk = "OK";
const std::string kEmpty;

std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A whole decimal number, as the unit's firmware reads its arguments.
std::optional<double> readNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<int> readIndex(std::string_view text, int limit) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < 0 || value >= limit) return std::nullopt;
    return value;
}

// Supply readings for "V1".."V9": the nominal value of each rail.
constexpr std::array<const char*, 9> kVoltages = {"6.75", "5.00",  "2.50",  "3.30", "5.00",
                                                  "6.75", "12.00", "13.50", "-5.00"};

}  // namespace

std::string plainNumber(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    std::string text(buffer);
    if (text.find_first_of("eE") == std::string::npos) return text;
    // Tiny or huge values: write them out in fixed notation, trimmed.
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    text = buffer;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

UnitModel::UnitModel(UnitConfig config) : m_config(std::move(config)) {
    loadFactoryImage();
}

void UnitModel::loadFactoryImage() {
    m_memory.assign(kLocationCount, std::string());
    const UnitConfig& c = m_config;
    const std::map<int, std::string> image = {
        {0, c.productString},
        {1, c.serialNumber},
        {2, "X" + c.serialNumber},
        {3, plainNumber(c.fmin)},
        {4, plainNumber(c.fmax)},
        {5, "100"},
        {6, "-10"},
        {7, "13"},
        {8, "-40"},
        {9, "85"},
        {10, "41.5"},
        {11, "Locked"},
        {12, "V2.14 2019-03-07"},
        {13, "Good"},
        {14, "Yes"},
        {15, "Pass"},
        {16, plainNumber(c.fmin)},
        {17, c.reference},
        {18, "7F3A"},
        {19, "0412"},
        {20, "0E8C"},
        {21, "0412"},
        {22, "0000"},
        {23, "15"},
        {24, "1"},
        {25, "1"},
        {26, "Yes"},
        {27, "Yes"},
        {28, c.reference == "ExtXtal" ? "Yes" : "N/A"},
        {29, c.extReferenceMHz},
        {30, "64"},
        {31, "123-45-6789"},
        {32, "0.001"},
        {33, "-60"},
        {34, "-12"},
        {35, "-85"},
        {36, "-90"},
        {37, "-100"},
        {38, "-120"},
        {39, "-140"},
        {40, "5.0"},
        {41, "750"},
        {42, "300"},
        {43, c.levelOption ? "Yes" : "No"},
        {44, c.levelMax},
        {45, c.levelMin},
        {46, "50.0"},
        {47, "1.0"},
        {48, c.rfLevel},
        {49, "AF61"},
        {50, c.levelOption ? "Yes" : "No"},
        {51, "2.0"},
        {58, "18-0024"},
        {59, "181-003 G"},
        {60, "ON"},
    };
    for (const auto& [n, text] : image) setLocation(n, text);
    for (int n = 1000; n < kLocationCount; ++n) {
        char cal[17];
        std::snprintf(cal, sizeof cal, "%04X%04X", n, (n * 2654435761u) & 0xFFFFu);
        setLocation(n, cal);
    }
    for (const auto& [n, text] : c.locations) setLocation(n, text);
    m_frequency = readNumber(location(kFrequencyLocation)).value_or(c.fmin);
}

const std::string& UnitModel::location(int n) const {
    if (n < 0 || n >= kLocationCount) return kEmpty;
    return m_memory[static_cast<std::size_t>(n)];
}

void UnitModel::setLocation(int n, std::string text) {
    if (n < 0 || n >= kLocationCount) return;
    if (text.size() > kTextLength) text.resize(kTextLength);
    m_memory[static_cast<std::size_t>(n)] = std::move(text);
}

bool UnitModel::takeSoftReset() {
    const bool was = m_softReset;
    m_softReset = false;
    return was;
}

std::string UnitModel::handle(std::string_view command) {
    if (m_keepLog) m_log.emplace_back(command);
    const std::string cmd = upper(command.substr(0, kTextLength));

    if (cmd == "?") return m_config.status;
    if (cmd == "T") return m_config.temperature;
    if (cmd == "ST") return m_config.selfTest;
    if (cmd == "POWERON" || cmd == "POWEROFF") {
        setLocation(kPowerLocation, cmd == "POWERON" ? "ON" : "OFF");
        return kOk;
    }
    if (cmd == "SP") {
        loadFactoryImage();
        return kOk;
    }
    if (cmd == "SR") {
        // A restarting processor answers nothing; it comes back with its supplies on.
        setLocation(kPowerLocation, "ON");
        m_softReset = true;
        return {};
    }
    if (cmd.size() == 2 && cmd[0] == 'V' && cmd[1] >= '1' && cmd[1] <= '9') {
        return kVoltages[static_cast<std::size_t>(cmd[1] - '1')];
    }
    if (startsWith(cmd, "MR")) return memoryCommand(std::string_view(cmd).substr(2), false);
    if (startsWith(cmd, "MS")) return memoryCommand(std::string_view(cmd).substr(2), true);
    if (startsWith(cmd, "R")) {
        const auto n = readIndex(std::string_view(cmd).substr(1), kLocationCount);
        return n ? location(*n) : kError;
    }
    if (startsWith(cmd, "F")) return setFrequency(std::string_view(cmd).substr(1));
    if (startsWith(cmd, "L")) return setLevel(std::string_view(cmd).substr(1));
    return kError;
}

std::string UnitModel::setFrequency(std::string_view argument) {
    const auto value = readNumber(argument);
    if (!value || *value < 0.0) return kError;
    // A frequency the unit cannot make is refused like any command it cannot take, and the
    // frequency stays: the simulator's choice, so that the faces' handling of a refused setting
    // can be seen.
    const double fmin = readNumber(location(kFminLocation)).value_or(m_config.fmin);
    const double fmax = readNumber(location(kFmaxLocation)).value_or(m_config.fmax);
    if (*value < fmin || *value > fmax) return kError;
    m_frequency = *value;
    setLocation(kFrequencyLocation, plainNumber(*value));
    return kOk;
}

std::string UnitModel::memoryCommand(std::string_view argument, bool save) {
    const auto slot = readIndex(argument, 100);
    if (!slot) return kError;
    const int n = kMemoryBase + *slot;
    if (save) {
        setLocation(n, location(kFrequencyLocation));
        return kOk;
    }
    const auto value = readNumber(location(n));
    if (!value) return kError;
    m_frequency = *value;
    setLocation(kFrequencyLocation, location(n));
    return kOk;
}

std::string UnitModel::setLevel(std::string_view argument) {
    if (location(43) != "Yes") return kError;
    const auto value = readNumber(argument);
    if (!value) return kError;
    setLocation(48, plainNumber(*value));
    return kOk;
}

}  // namespace sim
