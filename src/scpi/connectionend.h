#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <exception>
#include <string>

namespace scpi {

// What the exception that ended a connection's work says: its what(), or "an unknown fault".
std::string faultText(std::exception_ptr error);

// Ends a connection: its socket shut down and closed, its deadline timer cancelled. It never
// throws, so a connection whose log has failed (no memory) still ends and frees its slot.
void endConnection(asio::ip::tcp::socket& socket, asio::steady_timer& deadline) noexcept;

}  // namespace scpi
