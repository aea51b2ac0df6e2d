#pragma once

#include <stdexcept>
#include <string>

namespace lpt {

// The numbered failures of the conversions. 5 is the number every caller of the binary texts
// knows for a refused argument; a table position outside 0 to 31 is told apart from it.
enum class ConversionFailure {
    InvalidArgument = 5,
    OutOfRange = 9,
};

class ConversionError : public std::runtime_error {
  public:
    ConversionError(ConversionFailure failure, const std::string& what)
        : std::runtime_error(what), m_failure(failure) {}

    ConversionFailure failure() const { return m_failure; }
    int number() const { return static_cast<int>(m_failure); }

  private:
    ConversionFailure m_failure;
};

}  // namespace lpt
