// A web page the user opens can make the browser send HTTP to the raw SCPI port; nothing of such
// a request may run as SCPI.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "scpi/httpline.h"
#include "serverfixture.h"

namespace {

TEST(HttpLine, RequestAndBrowserHeaderLinesAreKnownAndNoProgramMessageIs) {
    const std::pair<const char*, bool> cases[] = {
        {"POST / HTTP/1.1", true},
        {"GET /?x=:OUTP%20ON HTTP/1.0\r", true},
        {"PRI * HTTP/2.0", true},
        {"post /api http/1.1", true},
        {"Host: 127.0.0.1:5025", true},
        {"content-type: text/plain", true},
        {"Origin: http://evil.example", true},
        {"ORIGIN:null", true},
        {"*IDN?", false},
        {":OUTP ON", false},
        {"FREQ 2.4E9", false},
        {"FREQ 2 GHZ", false},
        {"FREQ:STAR 2 GHZ;STOP 3 GHZ", false},
        {"DIAG:RAW \"Host: x\"", false},
        {"SYST:ERR?", false},
        {"*RST", false},
        {"", false},
        {"GET /", false},
        {"POST  HTTP/1.1", false},
        {"POST / HTTP/", false},
        {"POST / FTP/1.1", false},
    };
    for (const auto& [line, http] : cases) EXPECT_EQ(scpi::looksLikeHttp(line), http) << line;
}

class CrossProtocol : public ServerFixture {};

// What `curl -X POST --data-binary $'\n:OUTP ON\n:FREQ 3.3GHZ\n' http://127.0.0.1:5025/` and a
// browser's text/plain form send: the connection closes at the request line, and the body's
// program messages never reach a unit.
TEST_F(CrossProtocol, HttpRequestClosesItsConnectionBeforeAnythingOnItRuns) {
    startServer(1);
    Client observer(server->port());
    ASSERT_EQ(observer.query(":OUTP OFF;:OUTP?"), "0");
    const auto before = commandsOf(1).size();

    Client browser(server->port());
    asio::write(browser.socket(),
                asio::buffer(std::string("POST / HTTP/1.1\r\n"
                                         "Host: 127.0.0.1:5025\r\n"
                                         "Origin: null\r\n"
                                         "Content-Type: text/plain\r\n"
                                         "Content-Length: 40\r\n"
                                         "\r\n"
                                         "\n:OUTP ON\n:FREQ 3.3GHZ\nDIAG:RAW \"MS42\"\n")));
    EXPECT_TRUE(browser.closedByServer());

    EXPECT_EQ(commandsOf(1).size(), before);
    EXPECT_EQ(observer.query(":OUTP?;:FREQ?"), "0;2E+09");
    EXPECT_TRUE(logHas("nothing on the connection ran"));
    EXPECT_TRUE(logHas("\"POST / HTTP/1.1\""));
}

// A header line on its own, after a client's real SCPI, ends the connection too: the lines before
// it ran as they came, the ones after it do not.
TEST_F(CrossProtocol, BrowserHeaderLineEndsAConnectionThatBeganAsScpi) {
    startServer(1);
    Client client(server->port());
    EXPECT_EQ(client.query("*OPC?"), "1");
    client.send("Content-Type: text/plain\n:FREQ 3.3GHZ");
    EXPECT_TRUE(client.closedByServer());
    Client observer(server->port());
    EXPECT_EQ(observer.query(":FREQ?"), "2E+09");
}

}  // namespace
