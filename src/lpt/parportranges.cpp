#include "lpt/parportranges.h"

#include <algorithm>
#include <charconv>

namespace lpt {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

bool readHex(std::string_view text, std::uint16_t& value) {
    unsigned long wide = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), wide, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || wide > 0xFFFF) {
        return false;
    }
    value = static_cast<std::uint16_t>(wide);
    return true;
}

// "parport0" (the port) or "parport_pc" (its driver, as some kernels name the ranges).
bool isParportName(std::string_view name) {
    constexpr std::string_view kParport = "parport";
    if (!name.starts_with(kParport)) return false;
    name.remove_prefix(kParport.size());
    if (name.starts_with('_')) return true;
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0378-037a : parport0" into its range, when the device is a parallel port.
bool parportRangeOf(std::string_view line, PortRange& range) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    if (!isParportName(trimmed(line.substr(colon + 1)))) return false;
    const std::string_view span = trimmed(line.substr(0, colon));
    const auto dash = span.find('-');
    if (dash == std::string_view::npos) return false;
    if (!readHex(span.substr(0, dash), range.first) ||
        !readHex(span.substr(dash + 1), range.last)) {
        return false;
    }
    return range.first <= range.last && range.last != 0;
}

}  // namespace

const std::vector<PortRange> kStandardParallelPorts = {
    {0x378, 0x37A},
    {0x278, 0x27A},
    {0x3BC, 0x3BE},
};

std::vector<PortRange> parportRanges(std::string_view ioports) {
    std::vector<PortRange> ranges;
    while (!ioports.empty()) {
        const auto end = std::min(ioports.find('\n'), ioports.size());
        PortRange range;
        if (parportRangeOf(ioports.substr(0, end), range)) ranges.push_back(range);
        ioports.remove_prefix(std::min(end + 1, ioports.size()));
    }
    return ranges;
}

bool isParallelPortAddress(std::uint16_t address, std::span<const PortRange> ranges) {
    auto inside = [address](const PortRange& r) { return address >= r.first && address <= r.last; };
    return std::any_of(kStandardParallelPorts.begin(), kStandardParallelPorts.end(), inside) ||
           std::any_of(ranges.begin(), ranges.end(), inside);
}

}  // namespace lpt
