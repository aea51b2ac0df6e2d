#pragma once

#include <stdexcept>
#include <string>

namespace lpt {

// The machine refused direct access to an I/O port; the text says what the user can do.
class PortAccessError : public std::runtime_error {
  public:
    explicit PortAccessError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace lpt
