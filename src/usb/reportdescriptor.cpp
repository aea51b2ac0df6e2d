#include "usb/reportdescriptor.h"

#include <algorithm>
#include <map>
#include <vector>

namespace usb {

namespace {

// Item prefix: bits 0-1 data size (3 means 4 bytes), bits 2-3 type, bits 4-7 tag.
enum class ItemType { Main = 0, Global = 1, Local = 2, Reserved = 3 };

constexpr std::uint8_t kLongItemPrefix = 0xFE;
constexpr std::uint8_t kTagInput = 0x8;
constexpr std::uint8_t kTagOutput = 0x9;
constexpr std::uint8_t kTagReportSize = 0x7;
constexpr std::uint8_t kTagReportId = 0x8;
constexpr std::uint8_t kTagReportCount = 0x9;
constexpr std::uint8_t kTagPush = 0xA;
constexpr std::uint8_t kTagPop = 0xB;
// Deeper nesting than this is no real device.
constexpr std::size_t kMaxPushDepth = 64;
// Linux's HID core refuses a descriptor whose Report Size passes 256 bits or whose Report Count
// passes 12288 (its limit of usages per report); such a device never reaches hidraw. Refusing
// them here too bounds one main item to 256 x 12288 bits, so the sums below cannot wrap.
constexpr std::uint32_t kMaxReportSize = 256;
constexpr std::uint32_t kMaxReportCount = 12288;
// The most bits a report can carry in the 16-bit length of a capability record, ID byte aside.
constexpr std::uint64_t kMaxReportBits = std::uint64_t{0xFFFF - 1} * 8;

struct GlobalState {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint32_t reportId = 0;
};

int lengthFor(const std::map<std::uint32_t, std::uint64_t>& bitsPerReport) {
    std::uint64_t longest = 0;
    for (const auto& [id, bits] : bitsPerReport) longest = std::max(longest, bits);
    if (longest == 0) return 0;
    // Within kMaxReportBits, so the report with its ID byte fits the 16-bit length fields.
    return static_cast<int>((longest + 7) / 8 + 1);
}

}  // namespace

std::optional<ReportLengths> parseReportDescriptor(std::span<const std::uint8_t> descriptor) {
    GlobalState global;
    std::vector<GlobalState> stack;
    std::map<std::uint32_t, std::uint64_t> inputBits;
    std::map<std::uint32_t, std::uint64_t> outputBits;

    std::size_t pos = 0;
    while (pos < descriptor.size()) {
        const std::uint8_t prefix = descriptor[pos];
        if (prefix == kLongItemPrefix) {
            // Long item: size byte, tag byte, then data; no long item is defined, so skip it.
            if (pos + 2 >= descriptor.size()) return std::nullopt;
            const std::size_t size = descriptor[pos + 1];
            if (pos + 3 + size > descriptor.size()) return std::nullopt;
            pos += 3 + size;
            continue;
        }
        const std::size_t sizeCode = prefix & 0x3;
        const std::size_t size = sizeCode == 3 ? 4 : sizeCode;
        const auto type = static_cast<ItemType>((prefix >> 2) & 0x3);
        const std::uint8_t tag = prefix >> 4;
        if (pos + 1 + size > descriptor.size()) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            value |= static_cast<std::uint32_t>(descriptor[pos + 1 + i]) << (8 * i);
        }
        pos += 1 + size;

        if (type == ItemType::Global) {
            switch (tag) {
                case kTagReportSize:
                    if (value > kMaxReportSize) return std::nullopt;
                    global.reportSize = value;
                    break;
                case kTagReportCount:
                    if (value > kMaxReportCount) return std::nullopt;
                    global.reportCount = value;
                    break;
                case kTagReportId:
                    if (value == 0 || value > 0xFF) return std::nullopt;  // ID 0 is reserved
                    global.reportId = value;
                    break;
                case kTagPush:
                    if (stack.size() >= kMaxPushDepth) return std::nullopt;
                    stack.push_back(global);
                    break;
                case kTagPop:
                    if (stack.empty()) return std::nullopt;
                    global = stack.back();
                    stack.pop_back();
                    break;
                default:
                    break;
            }
        } else if (type == ItemType::Main && (tag == kTagInput || tag == kTagOutput)) {
            auto& bits = tag == kTagInput ? inputBits : outputBits;
            std::uint64_t& total = bits[global.reportId];
            total += std::uint64_t{global.reportSize} * global.reportCount;
            // Stopping here keeps every total far below 2^64 however many items follow.
            if (total > kMaxReportBits) return std::nullopt;
        }
    }

    const int input = lengthFor(inputBits);
    const int output = lengthFor(outputBits);
    if (input < 0 || output < 0) return std::nullopt;
    return ReportLengths{input, output};
}

}  // namespace usb
