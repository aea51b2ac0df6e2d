#pragma once

#include "sweep/sweepmachine.h"
#include "usb/reply.h"

namespace sweep {

// What an exchange's result is to the machine: a skipped exchange (no unit, or the USB interface
// not chosen) sent nothing and is no failure; no answer and a failed exchange are the unit's
// silence.
ExchangeOutcome::Result resultOf(usb::ExchangeResult result);

}  // namespace sweep
