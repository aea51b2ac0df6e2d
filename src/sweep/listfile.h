#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sweep {

// A unit's list file as the operating system gives it: a plain file in the current folder, never
// followed through a link, never a pipe or a device (which could block the window or never end),
// and never larger than a list needs. The only code here that differs between systems.
class ListFile {
  public:
    // 1001 numbers of even 40 characters each fit many times over.
    static constexpr std::uint64_t kMaxBytes = 1024 * 1024;

    enum class Status {
        Open,        // a regular file of at most kMaxBytes, readable
        Missing,     // nothing under that name
        NotRegular,  // a link, pipe, device or folder under that name
        TooLarge,    // more than kMaxBytes; size() says how much
        Failed,      // any other refusal by the system
    };

    // Opens an existing file for reading.
    explicit ListFile(const std::string& name);
    ~ListFile();
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;

    Status status() const { return m_status; }
    // The size in bytes the file had when opened (or, for TooLarge, the most seen).
    std::uint64_t size() const { return m_size; }

    // Reads the next bytes into buffer: the count, 0 at the end or after a failure. A file that
    // grows beyond kMaxBytes while being read turns TooLarge; a read error turns Failed.
    std::size_t read(std::span<char> buffer);

    // Creates the file empty when nothing exists under the name, without following a link;
    // Open for a new or an existing regular file, NotRegular when something else is there.
    static Status createEmpty(const std::string& name);

  private:
    void close();

    std::intptr_t m_handle = -1;  // a descriptor, or a Windows handle
    Status m_status = Status::Failed;
    std::uint64_t m_size = 0;
    std::uint64_t m_readSoFar = 0;
};

}  // namespace sweep
