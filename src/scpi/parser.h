#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "scpi/message.h"

namespace scpi {

// Reads one program message (a line without its terminator) as IEEE 488.2 and SCPI-1999 write
// it: units separated by ";", headers of ":"-separated mnemonics with numeric suffixes, "*"
// common headers, "?" queries, and decimal (with unit suffix), non-decimal (#H #Q #B),
// character and string parameters. A header without a leading ":" continues the path of the
// previous one (all of its mnemonics but the last); common headers leave that path alone.
// A header that resolves to more than kMaxHeaderNodes mnemonics names no command and ends the
// message with -113, so a line of relative headers cannot grow the path one node per unit: the
// work and memory of a message stay within a fixed multiple of its length.
// Never throws; every fault comes back as a ParseError with its SCPI code.
ProgramMessage parseMessage(std::string_view line);

// The same reading one unit at a time, so a server runs each unit as it is read and holds no
// more than one of them, whatever the line's length. The line must outlive the reader.
class MessageReader {
  public:
    explicit MessageReader(std::string_view line);
    ~MessageReader();
    MessageReader(const MessageReader&) = delete;
    MessageReader& operator=(const MessageReader&) = delete;

    // The next unit; nullopt at the message's end or at its fault, which error() then holds.
    std::optional<ProgramUnit> next();
    const std::optional<ParseError>& error() const;
    std::size_t nodesCopied() const;

  private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

// The bytes a unit holds, itself and its heap blocks.
std::size_t unitBytes(const ProgramUnit& unit);

inline constexpr std::size_t kMaxHeaderNodes = 8;  // the command tree is five levels deep

}  // namespace scpi
