#pragma once

#include "core/lifetime.h"

namespace scpi {

// The faces name it here; it lives in core/ so the units' service below them has it too.
using Lifetime = core::Lifetime;

}  // namespace scpi
