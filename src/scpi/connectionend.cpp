#include "scpi/connectionend.h"

namespace scpi {

std::string faultText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown fault";
    }
}

void endConnection(asio::ip::tcp::socket& socket, Deadline& deadline) noexcept {
    asio::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    deadline.stop();
}

}  // namespace scpi
