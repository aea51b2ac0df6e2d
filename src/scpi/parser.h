#pragma once

#include <string_view>

#include "scpi/message.h"

namespace scpi {

// Reads one program message (a line without its terminator) as IEEE 488.2 and SCPI-1999 write
// it: units separated by ";", headers of ":"-separated mnemonics with numeric suffixes, "*"
// common headers, "?" queries, and decimal (with unit suffix), non-decimal (#H #Q #B),
// character and string parameters. A header without a leading ":" continues the path of the
// previous one (all of its mnemonics but the last); common headers leave that path alone.
// Never throws; every fault comes back as a ParseError with its SCPI code.
ProgramMessage parseMessage(std::string_view line);

}  // namespace scpi
