#pragma once

#include <string_view>

#include "usb/reply.h"

namespace usb {

// Whatever a command can be sent to for one reply: the link's current unit, or a front-end's
// adapter over it. The unit information reading, the NOVO dump and the sweeps work through this.
class Exchanger {
  public:
    virtual ~Exchanger() = default;

    // Sends one command and gives its reply.
    virtual Reply exchange(std::string_view command) = 0;
};

}  // namespace usb
