#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "scpi/commandset.h"
#include "scpi/connectionstate.h"
#include "scpi/serveroptions.h"

namespace scpi {

// What the server's clients have made it hold at most, over all connections so far: what a test
// or a benchmark reads to see that a client's demands stay bounded.
struct SessionPeaks {
    std::size_t replyBytes = 0;  // an answer line buffered for a client
    std::size_t unitBytes = 0;   // a program message unit read and waiting to run
};

// Runs one program message (a line without its terminator) for one connection, each unit as it
// is read, and gives the answers of its queries joined by ";" (empty: the message asked
// nothing). The answers stop being collected, and the rest of the line does not run, once they
// exceed the options' reply limit: -223 goes to the queue and no answer comes back. Between units
// it asks `stopped`: a connection closed or cleared meanwhile gets nullopt, and nothing more of
// the line runs. Every face of the server (the raw socket, VXI-11) runs its messages here.
asio::awaitable<std::optional<std::string>> runProgramMessage(
    CommandSet& commands, std::shared_ptr<ConnectionState> state, std::string_view line,
    const ServerOptions& options, SessionPeaks& peaks, std::function<bool()> stopped);

}  // namespace scpi
