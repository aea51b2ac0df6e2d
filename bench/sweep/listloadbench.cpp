// Memory and time of loading a list file of 100 MB of lines that are not frequencies: once as a
// file (refused by its size before anything is read) and once fed straight to the parser, as a
// pipe once delivered it. Each load runs in a child process of its own, so the peak memory
// printed is that load's alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "sweep/freqlist.h"
#include "sweep/listparser.h"

namespace {

constexpr std::size_t kTotalBytes = 100 * 1000 * 1000;
constexpr std::string_view kBadLine = "not a frequency\n";

struct Figures {
    double seconds = 0;
    long peakKiB = 0;
};

Figures inChild(const std::function<void()>& work) {
    std::fflush(stdout);  // or the child would print the parent's pending lines again
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        work();
        std::_Exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

void print(const char* what, const Figures& f) {
    std::printf("%-44s %8.3f s  peak %7ld KiB\n", what, f.seconds, f.peakKiB);
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path();
    const std::string file = (dir / ("listload-bench-" + std::to_string(getpid()))).string();
    std::string block;
    while (block.size() + kBadLine.size() <= 1 << 20) block += kBadLine;
    {
        std::ofstream out(file, std::ios::binary);
        for (std::size_t written = 0; written < kTotalBytes; written += block.size()) out << block;
    }

    print("baseline (a child that loads nothing)", inChild([] {}));
    print("100 MB bad-line file, readFrequencyList", inChild([&] {
              const auto load = sweep::readFrequencyList(file);
              if (load.file != sweep::ListFile::Status::TooLarge) std::_Exit(1);
          }));
    print("100 MB of bad lines fed to the parser", inChild([&] {
              sweep::ListParser parser;
              for (std::size_t fed = 0; fed < kTotalBytes; fed += block.size()) parser.feed(block);
              const auto load = parser.finish();
              std::printf("  (%llu lines skipped, %zu line numbers kept)\n",
                          static_cast<unsigned long long>(load.skippedLineCount),
                          load.skippedLines.size());
              std::fflush(stdout);
          }));
    std::filesystem::remove(file);
    return 0;
}
