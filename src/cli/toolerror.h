#pragma once

#include <stdexcept>
#include <string>

namespace cli {

// The documented exit codes of quor.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUnitFailure = 1;  // no unit, a unit busy, silent or gone, a device error
inline constexpr int kExitUsage = 2;        // bad arguments, or an input file that cannot be used

// A failure that ends the tool with a one-line message naming what failed.
class ToolError : public std::runtime_error {
  public:
    ToolError(int exitCode, const std::string& message)
        : std::runtime_error(message), m_exitCode(exitCode) {}
    int exitCode() const { return m_exitCode; }

  private:
    int m_exitCode;
};

inline ToolError usageError(const std::string& message) {
    return ToolError(kExitUsage, message);
}
inline ToolError unitError(const std::string& message) {
    return ToolError(kExitUnitFailure, message);
}

}  // namespace cli
