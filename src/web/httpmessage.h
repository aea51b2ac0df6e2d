#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

// One HTTP request as the web face reads it: the few header fields it looks at, the body.
struct HttpRequest {
    std::string method;  // as sent: "GET", "POST", ...
    std::string target;  // "/unit/1?x", as sent
    std::string host;    // the Host field; empty when there is none
    std::size_t hostFields = 0;
    std::optional<std::string> origin;
    std::optional<std::string> token;  // X-Quor-Token
    std::string contentType;
    std::string body;
    bool keepAlive = true;
};

struct HttpLimits {
    std::size_t headerBytes = 8 * 1024;  // the request line and every header field together
    std::size_t bodyBytes = 4 * 1024;    // after any chunked coding is taken off
};

// Reads requests from the bytes of one connection, one after another, each within the limits:
// what it holds never exceeds the header limit plus the body limit plus what one feed gives.
class HttpRequestReader {
  public:
    explicit HttpRequestReader(HttpLimits limits = {});
    ~HttpRequestReader();
    HttpRequestReader(const HttpRequestReader&) = delete;
    HttpRequestReader& operator=(const HttpRequestReader&) = delete;

    // Takes bytes of the connection. Once a request is complete, ready() is true and the bytes
    // after it wait for the next; an empty feed reads on from those.
    void feed(std::string_view bytes);
    bool ready() const { return m_ready; }
    // The request read (ready() only); reading goes on with the next.
    HttpRequest take();

    // A request broke the rules or the limits: the status to answer (400, 413, 431) and why.
    bool failed() const { return m_failStatus != 0; }
    int failStatus() const { return m_failStatus; }
    const std::string& fault() const { return m_fault; }
    // Part of a request has arrived.
    bool midRequest() const { return !m_ready && !m_pending.empty(); }
    // The most bytes the reader has held at once.
    std::size_t peakBytes() const { return m_peakBytes; }

  private:
    struct Parser;
    void parse();

    HttpLimits m_limits;
    std::unique_ptr<Parser> m_parser;
    std::string m_pending;
    bool m_ready = false;
    int m_failStatus = 0;
    std::string m_fault;
    std::size_t m_peakBytes = 0;
};

struct HttpResponse {
    int status = 200;
    std::string contentType;  // empty: no body
    std::string body;
    std::vector<std::pair<std::string, std::string>> fields;
    bool close = false;
    // The answer is the event stream of this unit (0: of every unit), written by the stream
    // itself on the same connection.
    std::optional<int> eventStream;
};

// The response's bytes on the wire (for a HEAD request: without its body).
std::string serializeResponse(const HttpResponse& response, bool headOnly = false);

}  // namespace web
