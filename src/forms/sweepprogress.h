#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace forms {

// Where a running sweep is, as the status line tells it while the sweep runs (and the web page
// of quor serve in the same words).
struct SweepProgress {
    std::uint64_t step = 0;              // 1-based within the pass
    std::optional<std::uint64_t> steps;  // in a pass; none for a pass that never ends
    int pass = 0;                        // 1-based
    std::chrono::milliseconds left{0};   // until the pass ends
    bool repeats = false;                // Auto Sweep: the time left is the pass's
};

// "Step 12 of 101, pass 1, 4.5 s left"; "..., 2 min 5 s left in this pass" when the sweep
// repeats; "Step 7, pass 2" for a pass without an end.
std::string sweepProgressWords(const SweepProgress& progress);

// "4.5 s", "2 min 5 s", "1 h 2 min".
std::string durationWords(std::chrono::milliseconds time);

}  // namespace forms
