#pragma once

#include <string>
#include <vector>

namespace app {

// `quor serve`: reads its options, picks the units (the USB bus, or simulated units with
// --simulate, optionally behind a command log) and runs the SCPI instrument server.
// `words` is the whole command line after the program name. Returns the exit code.
int serveCommand(const std::vector<std::string>& words);

}  // namespace app
