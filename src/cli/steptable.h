#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// quor sweep's own list file: a header line naming its columns, then one point a line, its
// frequency and, when the header names them, its dwell and level:
//
//     frequency_mhz,dwell_ms,level_dbm
//     2100,20,-5
//
// A file is read this way when its first line names the frequency_mhz column; any other file is
// the console's per-unit list file. The file is hostile input: its size is the list file's
// limit, a line is at most kMaxLineBytes, every value must be one finite number, and each
// refusal names its line.
struct StepTable {
    static constexpr std::size_t kMaxLineBytes = 256;
    static constexpr std::size_t kMaxPoints = 100000;

    std::vector<double> frequencies;   // MHz
    std::vector<std::uint64_t> lines;  // the file line (1-based) of each point
    std::vector<double> dwellsMs;      // one per point, or none without the column
    std::vector<double> levelsDbm;     // one per point, or none without the column
    bool hasDwell() const { return !dwellsMs.empty(); }
    bool hasLevel() const { return !levelsDbm.empty(); }

    // Whether the bytes are such a table: their first line (after a UTF-8 byte-order mark)
    // names the frequency_mhz column.
    static bool isTable(std::string_view bytes);
    // Reads a table; a refusal is a usage ToolError whose message follows `what` ("the list
    // steps.csv") with ": line 3: ...".
    static StepTable read(std::string_view bytes, const std::string& what);
};

}  // namespace cli
