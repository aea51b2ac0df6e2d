#pragma once

#include <chrono>

#include "core/eventpump.h"
#include "lpt/port.h"

namespace lpt {

// Bounds of the handshake waits. A unit that never lowers BUSY or never raises DATA OUT would
// otherwise hold the caller for ever.
struct TimeLimits {
    std::chrono::milliseconds busy{1000};
    std::chrono::milliseconds dataOut{1000};
};

// What the link operations work through: the port, the pump that keeps the windows alive and
// tells the time, and the wait limits. It holds nothing that changes between operations.
struct Link {
    Port& port;
    core::EventPump& pump;
    TimeLimits limits{};
};

}  // namespace lpt
