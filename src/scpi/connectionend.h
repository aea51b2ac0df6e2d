#pragma once

#include <asio/ip/tcp.hpp>
#include <exception>
#include <string>

#include "scpi/deadline.h"

namespace scpi {

// What the exception that ended a connection's work says: its what(), or "an unknown fault".
std::string faultText(std::exception_ptr error);

// Ends a connection: its socket shut down and closed, its deadline's watch stopped. It never
// throws, so a connection whose log has failed (no memory) still ends and frees its slot.
void endConnection(asio::ip::tcp::socket& socket, Deadline& deadline) noexcept;

}  // namespace scpi
