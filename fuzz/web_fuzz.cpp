// Bytes a browser, or anything else, may send to the web page's port: HTTP requests one after
// another, read as the server reads them, then checked against the site and answered.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "check.h"
#include "web/httpmessage.h"
#include "web/webpages.h"
#include "web/webrequest.h"

namespace {

const web::WebSite kSite{"127.0.0.1", true, 8080, std::string(64, 'a'), {"bench-pc"}};

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void checkText(const std::string& text) {
    // Whatever came in, what is written into a page is inert text.
    const std::string escaped = web::escapeHtml(text);
    for (const char c : escaped) {
        FUZZ_CHECK(c != '<' && c != '>' && c != '"' && c != '\'', "markup left in escaped text");
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f,
                   "a byte that is not printable in escaped text");
    }
    web::UnitRow row;
    row.number = 1;
    row.model = row.serial = row.firmware = row.path = row.fmin = row.fmax = text;
    web::ServedAt served;
    served.host = "127.0.0.1";
    served.rawPort = 5025;
    served.version = "1";
    served.machine = text;
    const std::string json = web::unitsJson({row}, served);
    FUZZ_CHECK(!nlohmann::json::parse(json, nullptr, false).is_discarded(),
               "a unit list that is not JSON");
}

void checkRequest(const web::HttpRequest& request) {
    FUZZ_CHECK(request.body.size() <= web::HttpLimits{}.bodyBytes, "a body beyond its limit");
    const auto checked = web::checkRequest(request, kSite);
    if (const auto* refused = std::get_if<web::HttpResponse>(&checked)) {
        const int s = refused->status;
        FUZZ_CHECK(s == 400 || s == 403 || s == 404 || s == 405 || s == 415 || s == 421,
                   "a refusal with an unexpected status");
        FUZZ_CHECK(!refused->body.empty(), "a refusal without its reason");
        return;
    }
    FUZZ_CHECK(request.hostFields == 1 && web::hostNamesSite(request.host, kSite),
               "a request for another host was taken");
    const auto& route = std::get<web::WebRoute>(checked);
    if (route.kind == web::WebRoute::Kind::Action) {
        FUZZ_CHECK(request.method == "POST", "a change taken without POST");
        FUZZ_CHECK(request.token == kSite.token, "a change taken without the token");
        FUZZ_CHECK(
            !request.origin || lowerCase(*request.origin) == "http://" + lowerCase(request.host),
            "a change taken from another origin");
        const auto& a = route.action;
        for (const double v : {a.value, a.startMhz, a.stopMhz, a.stepMhz, a.dwellMs})
            FUZZ_CHECK(v == v && v <= 1e9 && v >= -1e9, "a number beyond what a command takes");
    } else {
        FUZZ_CHECK(request.method == "GET" || request.method == "HEAD",
                   "a page read with a method that may change things");
    }
    if (route.unit != 0) FUZZ_CHECK(route.unit >= 1 && route.unit <= 999, "a unit out of range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] + 1u;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    checkText(std::string(bytes.substr(0, 64)));

    web::HttpRequestReader reader;
    const web::HttpLimits limits;
    for (std::size_t at = 0; at < bytes.size() && !reader.failed(); at += piece) {
        reader.feed(bytes.substr(at, piece));
        FUZZ_CHECK(reader.peakBytes() <= limits.headerBytes + limits.bodyBytes + piece,
                   "the reader held more than its limits");
        while (reader.ready()) checkRequest(reader.take());
    }
    if (reader.failed()) {
        const int s = reader.failStatus();
        FUZZ_CHECK(s == 400 || s == 413 || s == 431, "a bad request with an unexpected status");
        FUZZ_CHECK(!reader.fault().empty(), "a bad request without its reason");
    }
    return 0;
}
