#include "forms/sweepprogress.h"

#include <algorithm>
#include <cstdio>

namespace forms {

std::string durationWords(std::chrono::milliseconds time) {
    const long long ms = std::max<long long>(time.count(), 0);
    if (ms < 60'000) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
        return text;
    }
    const long long minutes = ms / 60'000;
    if (minutes < 60)
        return std::to_string(minutes) + " min " + std::to_string(ms / 1000 % 60) + " s";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

std::string sweepProgressWords(const SweepProgress& progress) {
    std::string words = "Step " + std::to_string(progress.step);
    if (progress.steps) words += " of " + std::to_string(*progress.steps);
    words += ", pass " + std::to_string(progress.pass);
    if (progress.steps) {
        words += ", " + durationWords(progress.left) +
                 (progress.repeats ? " left in this pass" : " left");
    }
    return words;
}

}  // namespace forms
