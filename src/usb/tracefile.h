#pragma once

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

// The file a user named for a wire trace. It is created, or emptied when it exists; a new file is
// readable by its owner only (the trace shows serial numbers and everything sent). On POSIX
// systems a symbolic link in its place is refused rather than followed, since the program may
// run as root. Each
// line reaches the file at once, so a trace ends where a crash happened.
class TraceFile {
  public:
    // Throws TraceFileError.
    static std::unique_ptr<TraceFile> create(const std::string& path);
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    void writeLine(std::string_view line);

  private:
    explicit TraceFile(std::FILE* file) : m_file(file) {}

    std::FILE* m_file;
};

}  // namespace usb
