#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The 19 commands of one unit information refresh, in the order the console sends them.
inline const std::vector<std::string> kRefreshCommands = {
    "R0000", "R0001", "R0003", "R0004", "R0005", "R0006", "R0007", "R0011", "R0012", "R0013",
    "R0016", "R0017", "R0029", "R0043", "R0044", "R0045", "R0048", "?",     "T",
};

}  // namespace testsupport
