// The HTTP syntax is Boost.Beast's parser and serializer, used on bytes alone: the sockets are the
// server's standalone Asio, which cannot share a translation unit with Boost's Asio headers.
#include "web/httpmessage.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <optional>
#include <sstream>

namespace web {

namespace http = boost::beast::http;

// A Beast parser serves a single message. The optional lets renew build a fresh one in place for
// the next request, and the limits are set each time because they belong to the parser object.
struct HttpRequestReader::Parser {
    std::optional<http::request_parser<http::string_body>> parser;

    void renew(const HttpLimits& limits) {
        parser.emplace();
        parser->header_limit(static_cast<std::uint32_t>(limits.headerBytes));
        parser->body_limit(limits.bodyBytes);
        // Lets one put go on from the header into the body instead of stopping between them.
        parser->eager(true);
    }
};

HttpRequestReader::HttpRequestReader(HttpLimits limits)
    : m_limits(limits), m_parser(std::make_unique<Parser>()) {
    m_parser->renew(m_limits);
}

// Defined here because the unique_ptr can delete Parser only where that type is complete.
HttpRequestReader::~HttpRequestReader() = default;

// Bytes that arrive while a finished request waits for take() are only stored; after a failure
// they are dropped.
void HttpRequestReader::feed(std::string_view bytes) {
    if (failed()) return;
    m_pending.append(bytes);
    m_peakBytes = std::max(m_peakBytes, m_pending.size());
    if (!m_ready) parse();
}

void HttpRequestReader::parse() {
    auto& parser = *m_parser->parser;
    while (!m_pending.empty() && !parser.is_done()) {
        boost::beast::error_code ec;
        const std::size_t used =
            parser.put(boost::asio::buffer(m_pending.data(), m_pending.size()), ec);
        // Only what the parser used is removed. The rest, such as a header still without its end,
        // stays and is offered again together with the next bytes.
        m_pending.erase(0, used);
        if (ec == http::error::need_more) break;
        if (ec) {
            if (ec == http::error::header_limit) {
                m_failStatus = 431;
                m_fault =
                    "a request header over " + std::to_string(m_limits.headerBytes) + " bytes";
            } else if (ec == http::error::body_limit) {
                m_failStatus = 413;
                m_fault = "a request body over " + std::to_string(m_limits.bodyBytes) + " bytes";
            } else {
                m_failStatus = 400;
                m_fault = "a malformed request (" + ec.message() + ")";
            }
            m_pending.clear();
            return;
        }
        // No progress and no error would otherwise repeat this loop forever.
        if (used == 0) break;
    }
    // Beast keeps no more than its header limit waiting for a header's end; the body it takes in
    // as it comes. What is left here is the start of the next request.
    if (m_pending.size() > m_limits.headerBytes + m_limits.bodyBytes && !parser.is_done()) {
        m_failStatus = 431;
        m_fault = "a request over its limits";
        m_pending.clear();
        return;
    }
    m_ready = parser.is_done();
}

// Hands out the finished request, or an empty one when none is ready, and at once parses what was
// left over. A client that sent two requests together thus has the second ready without another
// feed().
HttpRequest HttpRequestReader::take() {
    HttpRequest request;
    if (!m_ready) return request;
    const auto message = m_parser->parser->release();
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    // find gives only one Host field, so the count is passed on to show a missing or repeated one.
    request.hostFields = message.count(http::field::host);
    if (const auto host = message.find(http::field::host); host != message.end())
        request.host = std::string(host->value());
    if (const auto origin = message.find(http::field::origin); origin != message.end())
        request.origin = std::string(origin->value());
    if (const auto token = message.find("X-Quor-Token"); token != message.end())
        request.token = std::string(token->value());
    if (const auto type = message.find(http::field::content_type); type != message.end())
        request.contentType = std::string(type->value());
    request.body = message.body();
    request.keepAlive = message.keep_alive();
    m_parser->renew(m_limits);
    // Cleared before parsing, because parse returns on a fault without setting it.
    m_ready = false;
    parse();
    return request;
}

std::string serializeResponse(const HttpResponse& response, bool headOnly) {
    http::response<http::empty_body> head;
    head.version(11);
    head.result(static_cast<unsigned>(response.status));
    for (const auto& [name, value] : response.fields) head.set(name, value);
    // set replaces a field of the same name, so contentType wins over a Content-Type among the
    // fields, and the last of two equal names stays.
    if (!response.contentType.empty()) head.set(http::field::content_type, response.contentType);
    // The length is the body's even when only the head is sent, as HTTP allows for HEAD: a body of
    // 1200 bytes gives Content-Length: 1200 with nothing after the head.
    head.content_length(response.body.size());
    head.keep_alive(!response.close);
    std::ostringstream out;
    out << head.base();
    std::string bytes = out.str();
    if (!headOnly) bytes += response.body;
    return bytes;
}

}  // namespace web
