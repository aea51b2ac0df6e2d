#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/loglevel.h"
#include "lpt/parportranges.h"

namespace lpt {

// The command line of quor-lpt.
struct ToolOptions {
    enum class Request { Run, Help, Version };

    Request request = Request::Run;
    std::uint16_t dataPort = 0x378;
    std::optional<std::uint16_t> statusPort;  // data register + 1 once parsed, unless given
    long timeoutMs = 1000;
    long replyChars = 16;  // the units answer with at most 16 characters
    bool simulate = false;
    bool force = false;  // ports outside the parallel ports' registers
    std::optional<std::string> command;
    std::optional<core::LogLevel> logLevel;  // --log-level LEVEL
};

// A command line that quor-lpt cannot run; the text says what is wrong.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the arguments after the program name; throws UsageError.
ToolOptions parseToolOptions(std::span<const std::string_view> args);

// Run as root the tool writes to the data register and reads the status register: both must be
// registers of a parallel port (a standard one, or one of parportRanges), unless --force is
// given; nothing is checked for --simulate. Throws UsageError.
void requireParallelPorts(const ToolOptions& options, std::span<const PortRange> parports);

extern const std::string_view kToolUsage;

}  // namespace lpt
