#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace usb {

// The trace file could not be opened; the message names the file and the reason.
class TraceFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The file a user named for a wire trace or a command log. It is created, or emptied when it
// exists, and is readable by its owner only (the trace shows serial numbers and everything sent;
// an existing file is made so too). Only a regular file of the user's own is written: a symbolic
// link (on Windows any reparse point) in its place, a FIFO or device, or a file of another user
// is refused rather than followed or written into, since the program may run as root, and
// opening never waits for a reader. Each line reaches the file at once, so a trace ends where a
// crash happened. The file stops growing at its size limit, with a last line that says so.
class TraceFile {
  public:
    static constexpr std::uint64_t kDefaultMaxBytes = 64ull << 20;

    // Throws TraceFileError.
    static std::unique_ptr<TraceFile> create(const std::string& path,
                                             std::uint64_t maxBytes = kDefaultMaxBytes);
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    void writeLine(std::string_view line);

  private:
    TraceFile(std::FILE* file, std::uint64_t maxBytes) : m_file(file), m_maxBytes(maxBytes) {}

    std::FILE* m_file;
    std::uint64_t m_maxBytes;
    std::uint64_t m_written = 0;
    bool m_full = false;
};

}  // namespace usb
