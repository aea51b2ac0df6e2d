#include "web/webrequest.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "web/httpmessage.h"

namespace {

TEST(WebHost, NamesTheSiteOnlyByItsAddressAndPort) {
    web::WebSite loopback{"127.0.0.1", true, 8080, "t", {}};
    web::WebSite v6{"::1", true, 8080, "t", {}};
    web::WebSite lan{"192.0.2.7", false, 80, "t", {"bench-pc", "bench-pc.local"}};
    struct Case {
        const web::WebSite* site;
        const char* host;
        bool names;
    };
    const std::vector<Case> cases = {
        {&loopback, "127.0.0.1:8080", true},
        {&loopback, "localhost:8080", true},
        {&loopback, "LocalHost:8080", true},
        {&loopback, "127.0.0.1", false},  // port 80
        {&loopback, "127.0.0.1:80800", false},
        {&loopback, "127.0.0.1:8080:8080", false},
        {&loopback, "localhost.:8080", false},
        {&loopback, "127.0.0.1.nip.example:8080", false},
        {&loopback, "synth.example:8080", false},
        {&loopback, "", false},
        {&v6, "[::1]:8080", true},
        {&v6, "[::1]", false},
        {&v6, "[::1:8080", false},
        {&v6, "::1:8080", false},
        {&lan, "192.0.2.7", true},
        {&lan, "192.0.2.7:80", true},
        {&lan, "localhost", false},  // from another machine "localhost" is that machine
        {&lan, "synth.example", false},
        {&lan, "Bench-PC.local", true},
        {&lan, "bench-pc:80", true},
        {&lan, "bench-pc.example", false},
        {&loopback, "bench-pc:8080", false},
    };
    for (const Case& c : cases) EXPECT_EQ(web::hostNamesSite(c.host, *c.site), c.names) << c.host;
}

TEST(WebHost, TakesTheMachinesNamesOnlyWhenServedBeyondLoopback) {
    struct Case {
        const char* hostName;
        bool beyondLoopback;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"Bench-PC", true, {"bench-pc", "bench-pc.local"}},
        {"bench-pc.local", true, {"bench-pc.local"}},
        {"localhost", true, {}},
        {"", true, {}},
        {"Bench-PC", false, {}},
        {"bench-pc.local", false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(web::ownNamesOf(c.hostName, c.beyondLoopback), c.names)
            << c.hostName << (c.beyondLoopback ? " beyond loopback" : " on loopback");
    }
}

TEST(WebRequest, RoutesPathsAndReadsActions) {
    const web::WebSite site{"127.0.0.1", true, 8080, "secret", {}};
    web::HttpRequest request;
    request.method = "GET";
    request.host = "127.0.0.1:8080";
    request.hostFields = 1;
    struct Case {
        const char* target;
        int status;  // 0: routed
    };
    for (const Case& c : std::vector<Case>{{"/", 0},
                                           {"/?x=1", 0},
                                           {"/unit/1", 0},
                                           {"/unit/999", 0},
                                           {"/unit/0", 404},
                                           {"/unit/01", 404},
                                           {"/unit/1000", 404},
                                           {"/unit/-1", 404},
                                           {"/unit/1/../../etc/passwd", 404},
                                           {"/api/unit/2/status", 0},
                                           {"/api/unit/2", 404},
                                           {"/api/unit/2/frequency", 405},
                                           {"/style.css", 0},
                                           {"/page.js", 0},
                                           {"/favicon.ico", 404},
                                           {"//", 404}}) {
        request.target = c.target;
        const auto checked = web::checkRequest(request, site);
        const int status = std::holds_alternative<web::WebRoute>(checked)
                               ? 0
                               : std::get<web::HttpResponse>(checked).status;
        EXPECT_EQ(status, c.status) << c.target;
    }

    request.method = "POST";
    request.target = "/api/unit/3/sweep/start";
    request.token = "secret";
    request.contentType = "application/json; charset=utf-8";
    request.body = R"({"startMhz": 2000, "stopMhz": 3000.5, "stepMhz": 10, "dwellMs": 20,
                       "continuous": false})";
    const auto checked = web::checkRequest(request, site);
    ASSERT_TRUE(std::holds_alternative<web::WebRoute>(checked));
    const auto& route = std::get<web::WebRoute>(checked);
    EXPECT_EQ(route.unit, 3);
    EXPECT_EQ(route.action.kind, web::WebAction::Kind::SweepStart);
    EXPECT_EQ(route.action.stopMhz, 3000.5);
    EXPECT_FALSE(route.action.continuous);

    for (const char* body : {R"({"mhz": 1e400})", R"({"mhz": 1e10})", R"({"mhz": null})",
                             R"([4500])", R"({"mhz": 4500)"}) {
        request.target = "/api/unit/1/frequency";
        request.body = body;
        const auto refused = web::checkRequest(request, site);
        ASSERT_TRUE(std::holds_alternative<web::HttpResponse>(refused)) << body;
        EXPECT_EQ(std::get<web::HttpResponse>(refused).status, 400) << body;
    }
}

TEST(HttpRequestReader, ReadsPipelinedRequestsByteByByte) {
    web::HttpRequestReader reader;
    const std::string bytes =
        "POST /a HTTP/1.1\r\nHost: h:1\r\nX-Quor-Token: t\r\nOrigin: http://h:1\r\n"
        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\n{\"a\r\n2\r\n\":\r\n1\r\n1\r\n1\r\n}\r\n0\r\n\r\n"
        "GET /b HTTP/1.0\r\nHost: h:1\r\n\r\n";
    std::vector<web::HttpRequest> requests;
    for (const char c : bytes) {
        reader.feed(std::string_view(&c, 1));
        while (reader.ready()) requests.push_back(reader.take());
    }
    ASSERT_FALSE(reader.failed()) << reader.fault();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, R"({"a":1})");
    EXPECT_EQ(requests[0].token, "t");
    EXPECT_EQ(requests[0].origin, "http://h:1");
    EXPECT_TRUE(requests[0].keepAlive);
    EXPECT_EQ(requests[1].target, "/b");
    EXPECT_FALSE(requests[1].keepAlive);
    EXPECT_FALSE(reader.midRequest());
}

TEST(HttpResponse, HeadOnlyKeepsTheLengthOfTheBody) {
    web::HttpResponse response;
    response.contentType = "text/plain";
    response.body = "hello";
    response.close = true;
    const std::string full = web::serializeResponse(response);
    const std::string head = web::serializeResponse(response, true);
    EXPECT_EQ(full.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_NE(full.find("Content-Length: 5\r\n"), std::string::npos);
    EXPECT_NE(full.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(full.substr(full.size() - 9), "\r\n\r\nhello");
    EXPECT_EQ(head + "hello", full);
}

}  // namespace
