// The frequency list reader against any file contents.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "check.h"
#include "sweep/freqlist.h"

namespace {

// The reader only reads files. Every input goes through one file of this process, unlinked at
// once so that no run, however it ends, leaves it behind; the reader opens it through /proc.
struct Scratch {
    int fd = -1;
    std::string path;
};

const Scratch& scratch() {
    static const Scratch file = [] {
        // In memory first: rewriting a disk file for every input slows the run a hundredfold.
        std::string name = "/dev/shm/freqlist-fuzz-XXXXXX";
        int fd = mkstemp(name.data());
        if (fd < 0) {
            const char* dir = std::getenv("TMPDIR");
            name = std::string(dir != nullptr ? dir : "/tmp") + "/freqlist-fuzz-XXXXXX";
            fd = mkstemp(name.data());
        }
        FUZZ_CHECK(fd >= 0, "cannot create the scratch file");
        unlink(name.c_str());
        return Scratch{fd, "/proc/self/fd/" + std::to_string(fd)};
    }();
    return file;
}

void writeScratch(const std::uint8_t* data, std::size_t size) {
    const int fd = scratch().fd;
    FUZZ_CHECK(ftruncate(fd, 0) == 0, "cannot empty the scratch file");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        FUZZ_CHECK(n > 0, "cannot write the scratch file");
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    writeScratch(data, size);
    const sweep::ListLoad load = sweep::readFrequencyList(scratch().path);

    FUZZ_CHECK(load.opened, "an existing file was not opened");
    FUZZ_CHECK(load.frequencies.size() <= sweep::kMaxListEntries, "more than 1001 entries");
    for (double f : load.frequencies) FUZZ_CHECK(std::isfinite(f), "a list entry is not finite");
    FUZZ_CHECK(load.ignoredFrequencies >= 0, "a negative count of ignored frequencies");
    FUZZ_CHECK(load.ignoredFrequencies == 0 || load.frequencies.size() == sweep::kMaxListEntries,
               "frequencies ignored while the list has room");

    // Items are separated by line breaks and commas: no count may pass the number of items.
    std::size_t separators = 0;
    std::size_t lines = 1;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == ',' || data[i] == '\n') ++separators;
        if (data[i] == '\n') ++lines;
    }
    const std::size_t accounted = load.frequencies.size() +
                                  static_cast<std::size_t>(load.ignoredFrequencies) +
                                  static_cast<std::size_t>(load.skippedItems);
    FUZZ_CHECK(accounted <= separators + 1, "more items counted than the file holds");
    FUZZ_CHECK(load.skippedItems >= 0 &&
                   static_cast<std::size_t>(load.skippedItems) >= load.skippedLines.size(),
               "more skipped lines than skipped items");
    int previous = 0;
    for (int line : load.skippedLines) {
        FUZZ_CHECK(line > previous, "skipped lines are not in rising order");
        FUZZ_CHECK(static_cast<std::size_t>(line) <= lines, "a skipped line beyond the file");
        previous = line;
    }
    return 0;
}
