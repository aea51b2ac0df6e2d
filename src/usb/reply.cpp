#include "usb/reply.h"

#include <algorithm>

namespace usb {

namespace {

// A command fills at most 64 payload places, whatever the report length.
constexpr std::size_t kMaxCommandBytes = 64;

}  // namespace

std::string unitChars(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string visibleText(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), std::uint8_t{0}));
}

Reply makeReply(ExchangeResult result, std::vector<std::uint8_t> bytes) {
    Reply reply;
    reply.result = result;
    reply.bytes = std::move(bytes);
    reply.text = visibleText(reply.bytes);
    return reply;
}

std::vector<std::uint8_t> commandReport(std::string_view command, std::size_t length) {
    std::vector<std::uint8_t> report(length, 0);  // byte 0: report ID 0
    if (length == 0) return report;
    const std::size_t n = std::min({command.size(), kMaxCommandBytes, length - 1});
    std::copy_n(command.begin(), n, report.begin() + 1);
    return report;
}

}  // namespace usb
