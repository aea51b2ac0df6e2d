#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace sim {

// The log of quor-virtual-unit, one "unit<TAB>command" line per command received. The tool runs as
// root, so the path is opened as the standard safe form demands: no symbolic link anywhere in it
// is followed, an existing file is used only when it is a regular file with no other name (a hard
// link would let the log empty someone else's file), and nothing waits on a pipe. Linux only.
class CommandLog {
  public:
    // Creates the log, or empties an existing regular file of one link. nullptr with the reason
    // in *error when the path is refused.
    static std::unique_ptr<CommandLog> open(const std::string& path, std::string* error);

    ~CommandLog();
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;

    // Appends one line; the command's control and non-ASCII bytes are escaped, so any process
    // that writes to a unit cannot add lines or send a reader's terminal escapes.
    void write(int unit, std::string_view command);

  private:
    explicit CommandLog(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

}  // namespace sim
