#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace web {

// Where the pages load the chart library from: a path of this server, never a request's.
inline constexpr std::string_view kChartLibraryPath = "/dygraph.min.js";

// The chart library the plots draw with (Debian's libjs-dygraphs), read once from the one place
// the build found it: /usr/share/javascript/dygraphs/dygraph.min.js on Debian, the program's own
// folder on Windows. None when it is not there (the pages then say the plots are missing), or
// when the file is larger than any release of it.
const std::optional<std::string>& chartLibrary();

}  // namespace web
