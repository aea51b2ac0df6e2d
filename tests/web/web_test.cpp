#include <gtest/gtest.h>

#include <array>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/host_name.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/logfilter.h"
#include "instrument/changestream.h"
#include "instrument/linkthread.h"
#include "scpi/server.h"
#include "sim/fakeclock.h"
#include "sim/simhidplatform.h"
#include "web/chartlibrary.h"
#include "web/webpages.h"
#include "web/webserver.h"

#if defined(QUOR_TEST_EXPAT)
#include <expat.h>
#endif

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

struct Reply {
    int status = 0;
    std::string head;
    std::string body;
    bool closed = false;  // the server closed the connection after it
};

// Reads one HTTP response from a blocking socket: the head up to its blank line, then as many
// body bytes as Content-Length says.
Reply readReply(asio::ip::tcp::socket& socket, std::string& buffer) {
    Reply reply;
    asio::error_code ec;
    const std::size_t headEnd =
        asio::read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", ec);
    if (ec) {
        reply.closed = true;
        return reply;
    }
    reply.head = buffer.substr(0, headEnd);
    buffer.erase(0, headEnd);
    reply.status = std::stoi(reply.head.substr(9, 3));
    std::size_t length = 0;
    const std::string lower = [&] {
        std::string text = reply.head;
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }();
    if (const auto at = lower.find("content-length: "); at != std::string::npos)
        length = std::stoul(lower.substr(at + 16));
    if (buffer.size() < length) {
        asio::read(socket, asio::dynamic_buffer(buffer),
                   asio::transfer_exactly(length - buffer.size()), ec);
    }
    reply.body = buffer.substr(0, length);
    buffer.erase(0, length);
    reply.closed = lower.find("connection: close") != std::string::npos;
    return reply;
}

// A server on free loopback ports with its web face, in front of two simulated units whose
// identity texts hold markup and bytes that are not UTF-8, its network thread running.
class WebFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int k = 1; k <= 2; ++k) {
            sim::UnitConfig config;
            config.serialNumber = std::to_string(4710 + k);
            config.productString = k == 1 ? "QUOR-2-20" : "VELD-0.5-6";
            config.fmin = k == 1 ? 2000.0 : 500.0;
            config.fmax = k == 1 ? 20000.0 : 6000.0;
            config.levelOption = k == 1;
            config.locations[12] = k == 1 ? "<b>x</b>&'" : "V\"1\xff&\x01";
            adjust(k, config);
            platform.addUnit(config);
        }
        platform.setDefaultLatency(0us);
        for (int k = 1; k <= 2; ++k) platform.setLatency(k, 0us);
        bus = std::make_unique<instrument::LinkThread>(platform);
        scpi::ServerOptions options;
        options.address = "127.0.0.1";
        options.port = 0;
        options.vxi11.enabled = true;
        options.http.enabled = true;
        options.http.port = 0;
        options.http.maxConnections = 8;
        configure(options);
        // The log's rate limits run on a clock of the test's (moved on the network thread).
        const scpi::ServerLog serverLog(
            [this](const std::string& line) {
                std::lock_guard lock(logMutex);
                log.push_back(line);
            },
            core::LogFilter{}, logClock);
        server = std::make_unique<scpi::Server>(io, *bus, options, serverLog);
        web = std::make_unique<web::WebServer>(*server);
        web->start();
        server->start();
        ioThread = std::thread([this] { server->run(); });
        host = "127.0.0.1:" + std::to_string(web->port());
    }

    // A test's change to a unit before it is plugged in.
    virtual void adjust(int, sim::UnitConfig&) {}
    // A test's change to the server's options before it starts.
    virtual void configure(scpi::ServerOptions&) {}

    void TearDown() override {
        std::promise<void> stopped;
        asio::post(io, [&] {
            web->stop();
            server->stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
        io.stop();
        if (ioThread.joinable()) ioThread.join();
        web.reset();
        server.reset();
        bus.reset();
    }

    // Runs the job on the link's thread, between exchanges, and gives its result.
    template <typename Job>
    auto onLink(Job job) {
        std::packaged_task<decltype(job())()> task(job);
        auto result = task.get_future();
        bus->post([&task](usb::UsbLink&) { task(); });
        return result.get();
    }

    template <typename Job>
    auto onNetwork(Job job) {
        std::packaged_task<decltype(job())()> task(job);
        auto result = task.get_future();
        asio::post(io, [&task] { task(); });
        return result.get();
    }

    // `from`: the loopback address the client connects from, as another host would.
    asio::ip::tcp::socket connectWeb(const std::string& from = "127.0.0.1") {
        asio::ip::tcp::socket socket(clientIo);
        socket.open(asio::ip::tcp::v4());
        socket.bind({asio::ip::make_address(from), 0});
        socket.connect({asio::ip::make_address("127.0.0.1"), web->port()});
        return socket;
    }

    // Sends the bytes on a new connection and reads the one response.
    Reply send(const std::string& bytes) {
        auto socket = connectWeb();
        asio::write(socket, asio::buffer(bytes));
        std::string buffer;
        return readReply(socket, buffer);
    }

    Reply get(const std::string& path) {
        return send("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    }

    std::string post(const std::string& path, const std::string& body,
                     const std::string& extra = {}) {
        return "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nX-Quor-Token: " + web->token() +
               "\r\nOrigin: http://" + host +
               "\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
    }

    // A line through the raw SCPI socket, as another client of the same unit; a line that asks
    // nothing is followed by *OPC?, so it has run when this returns.
    std::string scpi(const std::string& line) {
        asio::ip::tcp::socket socket(clientIo);
        socket.connect({asio::ip::make_address("127.0.0.1"), server->port()});
        const bool asks = line.find('?') != std::string::npos;
        asio::write(socket, asio::buffer(line + (asks ? "\n" : ";*OPC?\n")));
        std::string answer;
        asio::read_until(socket, asio::dynamic_buffer(answer), '\n');
        return asks ? answer.substr(0, answer.find('\n')) : std::string();
    }

    Json status(int unit) {
        return Json::parse(get("/api/unit/" + std::to_string(unit) + "/status").body);
    }

    // The status the page reads, once it shows what `shows` looks for (or after 5 s).
    Json statusOnce(int unit, const std::function<bool(const Json&)>& shows) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        Json now = status(unit);
        while (!shows(now) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(20ms);
            now = status(unit);
        }
        return now;
    }

    std::vector<std::string> logLines(const std::string& part) {
        std::lock_guard lock(logMutex);
        std::vector<std::string> lines;
        for (const auto& line : log) {
            if (line.find(part) != std::string::npos) lines.push_back(line);
        }
        return lines;
    }

    sim::FakeClock logClock;
    sim::SimHidPlatform platform;
    asio::io_context io;
    asio::io_context clientIo;
    std::unique_ptr<instrument::LinkThread> bus;
    std::unique_ptr<scpi::Server> server;
    std::unique_ptr<web::WebServer> web;
    std::thread ioThread;
    std::mutex logMutex;
    std::vector<std::string> log;
    std::string host;
};

TEST_F(WebFixture, HomePageListsUnitsWithTheirResourcesAndEscapedTexts) {
    const Reply home = get("/");
    ASSERT_EQ(home.status, 200);
    EXPECT_NE(home.body.find("QUOR-2-20"), std::string::npos);
    EXPECT_NE(home.body.find("4712"), std::string::npos);
    const std::string raw = "TCPIP::127.0.0.1::" + std::to_string(server->port()) + "::SOCKET";
    EXPECT_NE(home.body.find(raw), std::string::npos);
    EXPECT_NE(home.body.find("TCPIP::127.0.0.1::inst1::INSTR"), std::string::npos);
    // The raw socket starts at unit 1; the page says how the second is chosen there.
    EXPECT_EQ(home.body.find("then INST:NSEL 1"), std::string::npos);
    EXPECT_NE(home.body.find("then INST:NSEL 2"), std::string::npos);
    // A unit's texts never become markup, and bytes that are not text become "?".
    EXPECT_EQ(home.body.find("<b>x"), std::string::npos);
    EXPECT_NE(home.body.find("&lt;b&gt;x&lt;/b&gt;&amp;&#39;"), std::string::npos);
    EXPECT_NE(home.body.find("V&quot;1?&amp;?"), std::string::npos);
    EXPECT_NE(home.body.find(web->token()), std::string::npos);
    for (const char* field : {"Content-Security-Policy: default-src 'none'",
                              "frame-ancestors 'none'", "X-Content-Type-Options: nosniff"}) {
        EXPECT_NE(home.head.find(field), std::string::npos) << field;
    }

    const Json units = Json::parse(get("/api/units").body);
    ASSERT_EQ(units["units"].size(), 2u);
    EXPECT_EQ(units["units"][1]["firmware"], "V\"1?&?");
    EXPECT_EQ(units["units"][0]["resources"][0], "TCPIP::127.0.0.1::inst0::INSTR");

    EXPECT_EQ(get("/unit/2").status, 200);
    EXPECT_EQ(get("/unit/3").status, 404);
    EXPECT_EQ(get("/api/unit/3/status").status, 404);
}

TEST_F(WebFixture, StatusFollowsTheUnitAsOtherClientsChangeIt) {
    Json first = status(1);
    EXPECT_TRUE(first["present"]);
    EXPECT_EQ(first["frequencyHz"], 2000e6);
    EXPECT_EQ(first["levelDbm"], 9.5);
    EXPECT_EQ(first["output"], true);
    EXPECT_EQ(first["yigLocked"], true);
    EXPECT_EQ(first["temperatureC"], 35.2);
    EXPECT_EQ(first["sweeping"], false);
    EXPECT_TRUE(first["errors"].empty());
    // Unit 2 has no level option: no level, and no fault either.
    const Json second = status(2);
    EXPECT_EQ(second["levelControl"], false);
    EXPECT_TRUE(second["levelDbm"].is_null());
    EXPECT_TRUE(second["errors"].empty()) << second.dump();

    scpi(":FREQ 3.5GHZ;:OUTP OFF");
    Json changed = statusOnce(1, [](const Json& s) { return s["frequencyHz"] == 3500e6; });
    EXPECT_EQ(changed["frequencyHz"], 3500e6);
    EXPECT_EQ(changed["output"], false);

    scpi(":FREQ:STAR 2GHZ;STOP 3GHZ;STEP 100MHZ;:SWE:DWEL 0.01;:FREQ:MODE SWE;:INIT:CONT ON");
    Json sweeping = statusOnce(1, [](const Json& s) { return s["sweeping"] == true; });
    EXPECT_EQ(sweeping["sweeping"], true);
    EXPECT_EQ(sweeping["continuous"], true);
    EXPECT_EQ(sweeping["mode"], "SWE");

    // The page's readings leave the unit's error queue to the SCPI clients.
    scpi(":INIT:CONT OFF;:ABOR");
    bus->post([this](usb::UsbLink&) { platform.unplug(1); });
    Json gone = statusOnce(1, [](const Json& s) { return s["present"] == false; });
    EXPECT_EQ(gone["present"], false);
    EXPECT_TRUE(gone["frequencyHz"].is_null());
    EXPECT_FALSE(gone["errors"].empty());
    bus->post([this](usb::UsbLink&) { platform.plugBack(1); });
    EXPECT_EQ(scpi("SYST:ERR?"), "0,\"No error\"");
}

// Pages that ask for a unit's status while a reading of it is under way are given that reading:
// however many ask, the unit hears the status queries once. The link is held while they ask, so
// the first reading cannot end before the others have come.
TEST_F(WebFixture, PagesAskingTogetherShareOneReadingOfTheUnit) {
    auto unitCommands = [this] {
        return onLink([this] {
            std::size_t count = 0;
            for (const auto& logged : platform.commandLog()) count += logged.unit == 1 ? 1 : 0;
            platform.clearCommandLog();
            return count;
        });
    };
    // Waits until a page's next request must read the unit again.
    auto pastTheLastReading = [this] {
        std::this_thread::sleep_for(web::WebServer::kStatusAge * 2);
        while (onNetwork([this] { return web->connectionCount(); }) > 0)
            std::this_thread::sleep_for(5ms);
    };
    // The first reading also learns what the unit is; the second is as every later one.
    status(1);
    pastTheLastReading();
    unitCommands();
    const Json alone = status(1);
    const std::size_t oneReading = unitCommands();
    ASSERT_GT(oneReading, 0u) << "a status reading asks the unit";
    pastTheLastReading();

    std::promise<void> release;
    std::promise<void> held;
    bus->post([&](usb::UsbLink&) {
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    constexpr std::size_t kPages = 6;
    std::vector<asio::ip::tcp::socket> pages;
    const std::string request = "GET /api/unit/1/status HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    for (std::size_t i = 0; i < kPages; ++i) {
        // Browsers on three hosts: each host's share of the connections is half of them.
        pages.push_back(connectWeb("127.0.0." + std::to_string(1 + i % 3)));
        asio::write(pages.back(), asio::buffer(request));
    }
    while (onNetwork([this] { return web->connectionCount(); }) < kPages)
        std::this_thread::sleep_for(5ms);
    // Time for the requests that arrived to be read; the link is still held meanwhile.
    std::this_thread::sleep_for(100ms);
    release.set_value();

    std::set<long long> readings;
    for (auto& page : pages) {
        std::string buffer;
        const Reply reply = readReply(page, buffer);
        ASSERT_EQ(reply.status, 200);
        const Json shared = Json::parse(reply.body);
        EXPECT_EQ(shared["frequencyHz"], alone["frequencyHz"]);
        readings.insert(shared["sequence"].get<long long>());
    }
    EXPECT_EQ(unitCommands(), oneReading) << kPages << " pages asked at once";
    EXPECT_EQ(readings.size(), 1u) << "every page was given the same reading";
    EXPECT_EQ(*readings.begin(), alone["sequence"].get<long long>() + 1);
}

// A page that asks again soon after another page's reading is given that reading, and the unit
// hears nothing for it. Whether the second request came soon enough is the machine's business,
// so only pairs that did are judged, and at least one of twenty must.
TEST_F(WebFixture, APageAskingJustAfterAnotherIsGivenItsReading) {
    auto unitCommands = [this] {
        return onLink([this] {
            std::size_t count = 0;
            for (const auto& logged : platform.commandLog()) count += logged.unit == 1 ? 1 : 0;
            platform.clearCommandLog();
            return count;
        });
    };
    status(1);
    int judged = 0;
    for (int attempt = 0; attempt < 20 && judged == 0; ++attempt) {
        std::this_thread::sleep_for(web::WebServer::kStatusAge * 2);
        const Json first = status(1);
        unitCommands();
        const auto asked = std::chrono::steady_clock::now();
        const Json second = status(1);
        const std::size_t heard = unitCommands();
        if (std::chrono::steady_clock::now() - asked > web::WebServer::kStatusAge / 3) continue;
        ++judged;
        EXPECT_EQ(second["sequence"], first["sequence"]);
        EXPECT_EQ(heard, 0u);
    }
    EXPECT_GT(judged, 0);
}

TEST_F(WebFixture, ChangesWithTheTokenReachTheUnit) {
    Reply set = send(post("/api/unit/1/frequency", R"({"mhz": 4500.25})"));
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(Json::parse(set.body)["ok"], true);
    EXPECT_EQ(scpi("FREQ?"), "4.50025E+09");
    EXPECT_EQ(status(1)["frequencyHz"], 4500.25e6);

    EXPECT_EQ(send(post("/api/unit/1/output", R"({"on": false})")).status, 200);
    EXPECT_EQ(scpi("OUTP?"), "0");
    EXPECT_EQ(send(post("/api/unit/1/level", R"({"dbm": -3.5})")).status, 200);
    EXPECT_EQ(scpi("POW?"), "-3.5");

    const Reply sweep = send(post("/api/unit/1/sweep/start",
                                  R"({"startMhz": 2000, "stopMhz": 2500, "stepMhz": 100,
                                      "dwellMs": 10, "continuous": true})"));
    EXPECT_EQ(Json::parse(sweep.body)["ok"], true) << sweep.body;
    EXPECT_EQ(scpi("STAT:OPER:COND?"), "8");
    // What the command set refuses comes back to the page, not into the unit's queue; what is
    // in the queue stays there for the SCPI client it belongs to.
    scpi("NO:SUCH:COMMAND");
    const Reply refused = send(post("/api/unit/1/frequency", R"({"mhz": 3000})"));
    const Json outcome = Json::parse(refused.body);
    EXPECT_EQ(outcome["ok"], false);
    ASSERT_EQ(outcome["errors"].size(), 1u);
    EXPECT_EQ(outcome["errors"][0].get<std::string>().substr(0, 5), "-221,");
    EXPECT_EQ(status(1)["sweeping"], true);
    EXPECT_EQ(scpi("SYST:ERR?").substr(0, 5), "-113,");
    EXPECT_EQ(scpi("SYST:ERR?"), "0,\"No error\"");
    EXPECT_EQ(send(post("/api/unit/1/sweep/stop", "{}")).status, 200);
    EXPECT_EQ(scpi("STAT:OPER:COND?"), "0");

    const Json range = Json::parse(send(post("/api/unit/1/frequency", R"({"mhz": 99999})")).body);
    EXPECT_EQ(range["errors"][0].get<std::string>().substr(0, 5), "-222,");
}

TEST_F(WebFixture, RefusesWhatIsNotThisSitesOwnRequest) {
    const std::string port = std::to_string(web->port());
    const std::string body = R"({"mhz": 7000})";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    const std::string token = "X-Quor-Token: " + web->token() + "\r\n";
    const std::string action = "POST /api/unit/1/frequency HTTP/1.1\r\n";
    const std::string ownHost = "Host: " + host + "\r\n";
    const std::string machine = asio::ip::host_name();
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"no token", action + ownHost + json + length + "\r\n" + body, 403},
        {"a wrong token",
         action + ownHost + json + length + "X-Quor-Token: " + std::string(64, '0') + "\r\n\r\n" +
             body,
         403},
        {"a token one character short",
         action + ownHost + json + length + "X-Quor-Token: " + web->token().substr(1) + "\r\n\r\n" +
             body,
         403},
        {"a GET that asks for a change",
         "GET /api/unit/1/frequency?mhz=7000 HTTP/1.1\r\n" + ownHost + "\r\n", 405},
        {"a PUT",
         "PUT /api/unit/1/frequency HTTP/1.1\r\n" + ownHost + token + json + length + "\r\n" + body,
         405},
        {"another site's name (rebinding)",
         action + "Host: synth.example:" + port + "\r\n" + token + json + length + "\r\n" + body,
         421},
        {"another port", action + "Host: 127.0.0.1:1\r\n" + token + json + length + "\r\n" + body,
         421},
        // Served on loopback only: any host of the LAN may answer mDNS for NAME.local, so the
        // machine's own names would let another site's page read the token.
        {"this machine's name (rebinding)",
         action + "Host: " + machine + ":" + port + "\r\n" + token + json + length + "\r\n" + body,
         421},
        {"this machine's .local name (rebinding)",
         "GET / HTTP/1.1\r\nHost: " + machine + ".local:" + port + "\r\n\r\n", 421},
        {"no Host", "GET / HTTP/1.1\r\n\r\n", 421},
        {"two Host fields", "GET / HTTP/1.1\r\n" + ownHost + "Host: synth.example\r\n\r\n", 421},
        {"another origin",
         action + ownHost + token + "Origin: http://synth.example:" + port + "\r\n" + json +
             length + "\r\n" + body,
         403},
        {"an opaque origin",
         action + ownHost + token + "Origin: null\r\n" + json + length + "\r\n" + body, 403},
        {"a form's content type",
         action + ownHost + token + "Content-Type: text/plain\r\n" + length + "\r\n" + body, 415},
        {"a body that is not JSON",
         action + ownHost + token + json + "Content-Length: 5\r\n\r\n" + "mhz=7", 400},
        {"a number that is no number",
         action + ownHost + token + json + "Content-Length: 13\r\n\r\n{\"mhz\":\"7e3\"}", 400},
        {"a huge header",
         "GET / HTTP/1.1\r\n" + ownHost + "X-Fill: " + std::string(20000, 'a') + "\r\n\r\n", 431},
        {"many header fields",
         "GET / HTTP/1.1\r\n" + ownHost +
             [] {
                 std::string fields;
                 for (int i = 0; i < 2000; ++i) fields += "X-F" + std::to_string(i) + ": 1\r\n";
                 return fields;
             }() +
             "\r\n",
         431},
        {"an oversized body",
         action + ownHost + token + json + "Content-Length: 8192\r\n\r\n" + std::string(8192, ' '),
         413},
        {"an oversized chunked body",
         action + ownHost + token + json + "Transfer-Encoding: chunked\r\n\r\n2000\r\n" +
             std::string(8192, ' ') + "\r\n0\r\n\r\n",
         413},
        {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        const Reply reply = send(c.request);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    }
    EXPECT_EQ(scpi("FREQ?"), "2E+09");
    // The same request with the token and the site's own origin is taken.
    const Reply taken = send(action + ownHost + token + "Origin: http://" + host + "\r\n" + json +
                             length + "\r\n" + body);
    EXPECT_EQ(taken.status, 200);
    EXPECT_EQ(scpi("FREQ?"), "7E+09");
}

TEST_F(WebFixture, KeepsConnectionsAndSlowRequestsWithinBounds) {
    // Slow bodies on every connection the face takes: each holds at most its header and what
    // has come of its body, and the connections beyond the cap are closed at once.
    const std::size_t cap = server->options().http.maxConnections;
    std::vector<asio::ip::tcp::socket> slow;
    // From as many hosts as it takes to fill the cap, each within its share.
    for (std::size_t i = 0; i < cap; ++i) {
        slow.push_back(connectWeb("127.0.0." + std::to_string(1 + i % 4)));
        const std::string start = "POST /api/unit/1/frequency HTTP/1.1\r\nHost: " + host +
                                  "\r\nContent-Length: 4000\r\n\r\n" + std::string(1000, ' ');
        asio::write(slow.back(), asio::buffer(start));
    }
    onNetwork([] { return 0; });
    auto late = connectWeb("127.0.0.5");
    std::string buffer;
    const Reply refused = readReply(late, buffer);
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.status, 0);

    // An endless header is cut at its limit, whatever the client goes on sending.
    slow.pop_back();
    while (onNetwork([this] { return web->connectionCount(); }) >= cap)
        std::this_thread::sleep_for(5ms);
    auto flood = connectWeb("127.0.0." + std::to_string(1 + (cap - 1) % 4));
    asio::write(flood, asio::buffer("GET / HTTP/1.1\r\nHost: " + host + "\r\n"));
    asio::error_code ec;
    const std::string line = "X-Fill: " + std::string(1000, 'a') + "\r\n";
    for (int i = 0; i < 64 && !ec; ++i) asio::write(flood, asio::buffer(line), ec);
    const Reply cut = readReply(flood, buffer);
    EXPECT_EQ(cut.status, 431);
    const auto peaks = onNetwork([this] { return web->peaks(); });
    EXPECT_LE(peaks.connections, cap);
    EXPECT_GE(peaks.refusedConnections, 1u);
    EXPECT_LE(peaks.requestBytes, 8u * 1024 + 4u * 1024 + 4096);
    slow.clear();
}

// One host that fills the connections with requests it never ends holds its share of them: a
// page from another host is still served, and the refusals are logged.
TEST_F(WebFixture, OneHostsPartialRequestsLeaveRoomForAnother) {
    const std::size_t cap = server->options().http.maxConnections;
    std::vector<asio::ip::tcp::socket> partial;
    for (std::size_t i = 0; i < cap; ++i) {
        partial.push_back(connectWeb());
        asio::write(partial.back(), asio::buffer("GET / HTTP/1.1\r\nHo"));
    }
    std::string buffer;
    EXPECT_TRUE(readReply(partial.back(), buffer).closed);
    auto other = connectWeb("127.0.0.2");
    asio::write(other, asio::buffer("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    EXPECT_EQ(readReply(other, buffer).status, 200);
    std::lock_guard lock(logMutex);
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& line) {
                               return line.find("web client 127.0.0.1 refused: already") !=
                                      std::string::npos;
                           }),
              log.end());
}

TEST(WebToken, IsFreshRandomHex) {
    const std::string a = web::makeToken();
    const std::string b = web::makeToken();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

// A unit whose identity texts hold control bytes: terminal escapes, line ends, a bell, DEL.
class HostileUnitWeb : public WebFixture {
  protected:
    void adjust(int k, sim::UnitConfig& config) override {
        if (k != 1) return;
        config.locations[0] = "QUOR-2-20\x1b[2J\r\n";
        config.locations[1] =
            "47\x07\x7f\x0b"
            "11";
    }
};

TEST_F(HostileUnitWeb, UnitListJsonShowsTheTextsAsThePagesDo) {
    const Reply list = get("/api/units");
    ASSERT_EQ(list.status, 200);
    // No control byte, raw or as a JSON escape, reaches the script that reads the list.
    EXPECT_EQ(list.body.find("\\u00"), std::string::npos) << list.body;
    EXPECT_EQ(list.body.find("\\r"), std::string::npos) << list.body;
    for (const char c : list.body) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << list.body;
    }
    const Json units = Json::parse(list.body);
    EXPECT_EQ(units["units"][0]["model"], "QUOR-2-20?[2J??");
    EXPECT_EQ(units["units"][0]["serial"], "47???11");
    // The same texts as the home page shows them.
    const Reply home = get("/");
    EXPECT_NE(home.body.find("QUOR-2-20?[2J??"), std::string::npos);
    EXPECT_NE(home.body.find("47???11"), std::string::npos);
}

// Refused requests as fast as four keep-alive connections send them: the log keeps a burst of
// lines and then tells how many it dropped, in one line, once the client has quieted.
TEST_F(WebFixture, AFloodOfRefusedRequestsLogsABoundedNumberOfLinesAndASummary) {
    constexpr int kConnections = 4;
    constexpr int kRequests = 50;
    const std::string refused = "POST /api/unit/1/frequency HTTP/1.1\r\nHost: " + host +
                                "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                "\r\n{}";
    std::string many;
    for (int k = 0; k < kRequests; ++k) many += refused;
    for (int c = 0; c < kConnections; ++c) {
        auto socket = connectWeb();
        asio::write(socket, asio::buffer(many));
        std::string buffer;
        for (int k = 0; k < kRequests; ++k) ASSERT_EQ(readReply(socket, buffer).status, 403);
    }
    const auto logged = logLines("refused (403)");
    EXPECT_GE(logged.size(), 1u);
    EXPECT_LE(logged.size(), 20u);
    EXPECT_TRUE(logLines("more lines from").empty()) << "told while the flood went on";

    onNetwork([this] {
        logClock.advance(2s);
        return 0;
    });
    EXPECT_EQ(send(refused).status, 403);
    const auto told = logLines("more lines from");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(std::to_string(kConnections * kRequests - logged.size()) +
                           " more lines from 127.0.0.1 dropped"),
              std::string::npos)
        << told[0];
    EXPECT_EQ(logLines("refused (403)").size(), logged.size() + 1);
}

// An action's outcome as the page reads it.
Json outcomeOf(const Reply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.body;
    return Json::parse(reply.body, nullptr, false);
}

// The page's changes go through the unit's service like any other face's: a follower of the
// units hears them, and the page's status shows where the page's sweep is.
TEST_F(WebFixture, ThePagesChangesAreHeardAndItsSweepShowsItsProgress) {
    auto subscription = onNetwork([this] { return server->changes().subscribe({}); });
    auto heard = [&] {
        std::vector<instrument::ChangeEvent> events;
        subscription->take(events);
        std::vector<std::pair<instrument::Change, double>> changes;
        for (const auto& event : events) {
            if (event.unit == 1 && event.what != instrument::Change::SweepStep)
                changes.emplace_back(event.what, event.value);
        }
        return changes;
    };
    using Heard = std::vector<std::pair<instrument::Change, double>>;
    ASSERT_EQ(send(post("/api/unit/1/frequency", R"({"mhz": 4500.25})")).status, 200);
    EXPECT_EQ(heard(), (Heard{{instrument::Change::Frequency, 4500.25}}));
    ASSERT_EQ(send(post("/api/unit/1/output", R"({"on": false})")).status, 200);
    EXPECT_EQ(heard(), (Heard{{instrument::Change::Output, 0.0}}));

    const Json started = Json::parse(send(post("/api/unit/1/sweep/start",
                                               R"({"startMhz": 2000, "stopMhz": 2500,
                                                   "stepMhz": 100, "dwellMs": 10,
                                                   "continuous": true})"))
                                         .body);
    ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
    const Json sweeping = statusOnce(1, [](const Json& s) { return s["step"] >= 1; });
    EXPECT_EQ(sweeping["stepsPerPass"], 6);
    EXPECT_GE(sweeping["step"].get<int>(), 1);
    EXPECT_LE(sweeping["step"].get<int>(), 6);
    EXPECT_EQ(outcomeOf(send(post("/api/unit/1/sweep/stop", "{}")))["ok"], true);
    EXPECT_EQ(status(1)["mode"], "CW");
}

TEST_F(WebFixture, RefusalsAreToldInThePagesWordsWithTheScpiErrorKept) {
    struct Case {
        int unit;
        std::string path;
        std::string body;
        std::string words;
        std::string code;
    };
    const Case cases[] = {
        {1, "frequency", R"({"mhz": 25000})", "25000 MHz is above this unit's 20000 MHz", "-222,"},
        {2, "frequency", R"({"mhz": 100})", "100 MHz is below this unit's 500 MHz", "-222,"},
        {1, "level", R"({"dbm": 99})", "99 dBm is above", "-222,"},
        {2, "level", R"({"dbm": 0})", "level control", "-241,"},
        {1, "sweep/start",
         R"({"startMhz": 2000, "stopMhz": 30000, "stepMhz": 10, "dwellMs": 50, "continuous": false})",
         "30000 MHz is above this unit's 20000 MHz", "-222,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body);
        const Json outcome =
            outcomeOf(send(post("/api/unit/" + std::to_string(c.unit) + "/" + c.path, c.body)));
        EXPECT_FALSE(outcome["ok"].get<bool>());
        EXPECT_NE(outcome["words"].get<std::string>().find(c.words), std::string::npos)
            << outcome.dump();
        ASSERT_FALSE(outcome["errors"].empty());
        EXPECT_TRUE(outcome["errors"][0].get<std::string>().starts_with(c.code)) << outcome.dump();
    }
    // The refused sweep never started over the unit's earlier settings.
    EXPECT_FALSE(status(1)["sweeping"].get<bool>());
    // A change taken needs no words.
    const Json taken = outcomeOf(send(post("/api/unit/1/frequency", R"({"mhz": 5000})")));
    EXPECT_TRUE(taken["ok"].get<bool>());
    EXPECT_EQ(taken["words"], "");
}

TEST_F(WebFixture, AChangeARunningSweepWouldLoseAsksToStopTheSweepFirst) {
    const Json started = outcomeOf(send(post(
        "/api/unit/1/sweep/start",
        R"({"startMhz": 2000, "stopMhz": 3000, "stepMhz": 1, "dwellMs": 100, "continuous": true})")));
    ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
    const Json refused = outcomeOf(send(post("/api/unit/1/frequency", R"({"mhz": 5000})")));
    EXPECT_EQ(refused["words"], "Stop the sweep first");
    ASSERT_FALSE(refused["errors"].empty());
    EXPECT_TRUE(refused["errors"][0].get<std::string>().starts_with("-221,"));
    EXPECT_TRUE(outcomeOf(send(post("/api/unit/1/sweep/stop", "{}")))["ok"].get<bool>());
}

class ReadOnlySimulatedWeb : public WebFixture {
  protected:
    void configure(scpi::ServerOptions& options) override {
        options.readOnly = true;
        options.simulatedUnits = true;
    }
};

TEST_F(ReadOnlySimulatedWeb, ShowsTheControlsDisabledWithTheReasonAndMarksTheUnitsSimulated) {
    const Reply page = get("/unit/1");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<fieldset id=\"controls\" disabled>"), std::string::npos);
    EXPECT_NE(page.body.find(web::escapeHtml(web::kReadOnlyReason)), std::string::npos);
    EXPECT_NE(page.body.find("id=\"simulated\""), std::string::npos);
    const Json outcome = outcomeOf(send(post("/api/unit/1/frequency", R"({"mhz": 5000})")));
    EXPECT_EQ(outcome["words"], std::string(web::kReadOnlyReason));
    ASSERT_FALSE(outcome["errors"].empty());
    EXPECT_TRUE(outcome["errors"][0].get<std::string>().starts_with("-203,"));
    const Json units = Json::parse(get("/api/units").body);
    EXPECT_TRUE(units["readOnly"].get<bool>());
    EXPECT_TRUE(units["simulated"].get<bool>());
    EXPECT_TRUE(units["units"][1]["simulated"].get<bool>());
    EXPECT_NE(get("/").body.find("(simulated)"), std::string::npos);
    // The units' own replies stay theirs.
    EXPECT_EQ(scpi("*IDN?").find("imulat"), std::string::npos);
}

TEST_F(WebFixture, ControlsAreLiveAndNothingIsMarkedSimulatedOtherwise) {
    const Reply page = get("/unit/1");
    EXPECT_NE(page.body.find("<fieldset id=\"controls\">"), std::string::npos);
    EXPECT_EQ(page.body.find("id=\"read-only\""), std::string::npos);
    EXPECT_EQ(page.body.find("id=\"simulated\""), std::string::npos);
}

// The identification document needs no token, but is a page like the others: Host checked,
// read only with GET (or HEAD), the same headers.
TEST_F(WebFixture, IdentificationDocumentIsAPageLikeTheOthers) {
    const std::string path = "/lxi/identification";
    EXPECT_EQ(send("GET " + path +
                   " HTTP/1.1\r\nHost: rebound.example:" + std::to_string(web->port()) + "\r\n\r\n")
                  .status,
              421);
    EXPECT_EQ(send(post(path, "{}")).status, 405);
    const Reply head = get(path);
    EXPECT_EQ(head.status, 200);
    for (const char* field : {"Content-Security-Policy", "X-Frame-Options: DENY",
                              "X-Content-Type-Options: nosniff", "Cache-Control: no-store"})
        EXPECT_NE(head.head.find(field), std::string::npos) << field;
    // The home page links it.
    EXPECT_NE(get("/").body.find("href=\"/lxi/identification\""), std::string::npos);
}

#if defined(QUOR_TEST_EXPAT)
// The elements' texts of an XML document, by element name, or nothing when it is not
// well-formed.
std::optional<std::map<std::string, std::vector<std::string>>> xmlTexts(const std::string& xml) {
    struct Reading {
        std::map<std::string, std::vector<std::string>> texts;
        std::vector<std::string> open;
        std::string text;
    } reading;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &reading);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char**) {
            auto* r = static_cast<Reading*>(data);
            r->open.emplace_back(name);
            r->text.clear();
        },
        [](void* data, const XML_Char* name) {
            auto* r = static_cast<Reading*>(data);
            r->texts[name].push_back(r->text);
            r->text.clear();
            r->open.pop_back();
        });
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
        static_cast<Reading*>(data)->text.append(text, static_cast<std::size_t>(length));
    });
    const bool parsed =
        XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!parsed) return std::nullopt;
    return reading.texts;
}
#endif

// Unit 1's identity texts, hostile to XML: markup, entities, control bytes, broken UTF-8.
class HostileIdentification : public WebFixture,
                              public ::testing::WithParamInterface<std::array<const char*, 3>> {
  protected:
    void adjust(int k, sim::UnitConfig& config) override {
        if (k != 1) return;
        config.locations[0] = GetParam()[0];
        config.locations[1] = GetParam()[1];
        config.locations[12] = GetParam()[2];
    }
};

TEST_P(HostileIdentification, StaysWellFormedXmlAndAgreesWithIdn) {
#if !defined(QUOR_TEST_EXPAT)
    GTEST_SKIP() << "no XML parser (expat) here";
#else
    const Reply reply = get("/lxi/identification");
    ASSERT_EQ(reply.status, 200);
    EXPECT_NE(reply.head.find("text/xml"), std::string::npos);
    EXPECT_NE(reply.head.find("Content-Security-Policy"), std::string::npos);
    const auto texts = xmlTexts(reply.body);
    ASSERT_TRUE(texts) << reply.body;
    const std::string idn = scpi("*IDN?");
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const std::size_t comma = idn.find(',', start);
        fields.push_back(idn.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    ASSERT_EQ(fields.size(), 4u) << idn;
    const auto one = [&](const char* name) {
        const auto it = texts->find(name);
        return it == texts->end() || it->second.size() != 1 ? std::string("(missing)")
                                                            : it->second[0];
    };
    EXPECT_EQ(one("Manufacturer"), fields[0]);
    EXPECT_EQ(one("Model"), fields[1]);
    EXPECT_EQ(one("SerialNumber"), fields[2]);
    EXPECT_EQ(one("FirmwareRevision"), fields[3]);
    for (const char* name : {"ManufacturerDescription", "HomepageURL", "DriverURL",
                             "UserDescription", "IdentificationURL", "Domain", "LXIVersion"})
        EXPECT_NE(one(name), "(missing)") << name;
    EXPECT_EQ(one("IdentificationURL"), "http://" + host + "/lxi/identification");
    // Each unit its interface; the raw socket leads to unit 1 only.
    ASSERT_EQ(texts->at("Interface").size(), 2u);
    const auto& addresses = texts->at("InstrumentAddressString");
    const std::vector<std::string> expected = {
        "TCPIP::127.0.0.1::inst0::INSTR",
        "TCPIP::127.0.0.1::" + std::to_string(server->port()) + "::SOCKET",
        "TCPIP::127.0.0.1::inst1::INSTR"};
    EXPECT_EQ(addresses, expected);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    UnitTexts, HostileIdentification,
    ::testing::Values(std::array<const char*, 3>{"QUOR-2-20", "4711", "V2.14"},
                      std::array<const char*, 3>{"QUOR<-2-20>", "47&amp;11", "]]><x/>"},
                      std::array<const char*, 3>{"Q\"U'OR-2", "4711\x01\x1b[2J", "V\xff\xfe\x80"},
                      std::array<const char*, 3>{"QUOR-2-20\r\n<?xml", "&#0;", "<!--"},
                      std::array<const char*, 3>{"", "<![CDATA[", "V1,2;3"}));

}  // namespace

// One Server-Sent Event as a browser's EventSource reads it.
struct StreamEvent {
    std::string name;
    Json data;
};

// A client of /api/events on a blocking socket: the response head, then one event at a time.
class EventClient {
  public:
    EventClient(asio::ip::tcp::socket socket, const std::string& host,
                const std::string& extra = {}, const std::string& target = "/api/events")
        : m_socket(std::move(socket)) {
        asio::write(m_socket, asio::buffer("GET " + target + " HTTP/1.1\r\nHost: " + host +
                                           "\r\nAccept: text/event-stream\r\n" + extra + "\r\n"));
        asio::error_code ec;
        const std::size_t end =
            asio::read_until(m_socket, asio::dynamic_buffer(m_buffer), "\r\n\r\n", ec);
        if (ec) return;
        head = m_buffer.substr(0, end);
        m_buffer.erase(0, end);
        status = std::stoi(head.substr(9, 3));
    }

    // The next event, skipping comments and the retry line; none once the stream has ended.
    std::optional<StreamEvent> next() {
        for (;;) {
            asio::error_code ec;
            const std::size_t end =
                asio::read_until(m_socket, asio::dynamic_buffer(m_buffer), "\n\n", ec);
            if (ec) return std::nullopt;
            const std::string block = m_buffer.substr(0, end);
            m_buffer.erase(0, end);
            StreamEvent event;
            std::string data;
            std::size_t start = 0;
            while (start < block.size()) {
                const std::size_t stop = block.find('\n', start);
                const std::string line = block.substr(start, stop - start);
                start = stop + 1;
                if (line.starts_with("event: ")) event.name = line.substr(7);
                if (line.starts_with("data: ")) data += line.substr(6);
            }
            if (event.name.empty()) continue;
            event.data = Json::parse(data);
            return event;
        }
    }

    // The next "change" event for which `wanted` holds (or none once the stream has ended).
    std::optional<StreamEvent> nextChange(const std::function<bool(const Json&)>& wanted) {
        while (auto event = next()) {
            if (event->name == "change" && wanted(event->data)) return event;
        }
        return std::nullopt;
    }

    asio::ip::tcp::socket& socket() { return m_socket; }

    int status = 0;
    std::string head;

  private:
    asio::ip::tcp::socket m_socket;
    std::string m_buffer;
};

TEST_F(WebFixture, EventStreamStartsWithEachUnitsStatusThenAnEventPerSweepStep) {
    EventClient stream(connectWeb(), host);
    ASSERT_EQ(stream.status, 200) << stream.head;
    EXPECT_NE(stream.head.find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(stream.head.find("X-Content-Type-Options: nosniff"), std::string::npos);
    for (int unit = 1; unit <= 2; ++unit) {
        const auto first = stream.next();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->name, "status");
        EXPECT_EQ(first->data["unit"], unit);
        EXPECT_EQ(first->data["status"]["number"], unit);
        EXPECT_EQ(first->data["status"]["frequencyHz"], unit == 1 ? 2000e6 : 500e6);
    }

    scpi(":FREQ:STAR 2GHZ;STOP 2.2GHZ;STEP 50MHZ;:SWE:DWEL 0.002;:FREQ:MODE SWE;:INIT");
    // The unit's readings (lock, temperature) are heard too, from the status reads beside it.
    const auto isUnit1 = [](const Json& d) {
        return d["unit"] == 1 && (d["kind"] == "sweepState" || d["kind"] == "sweepStep");
    };
    const auto started = stream.nextChange(isUnit1);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->data["kind"], "sweepState");
    EXPECT_EQ(started->data["value"], 1.0);
    EXPECT_EQ(started->data["sweep"]["points"], 5);
    EXPECT_EQ(started->data["sweep"]["dwellMs"], 2.0);
    EXPECT_EQ(started->data["sweep"]["continuous"], false);
    std::uint64_t sequence = started->data["sequence"];
    for (int k = 0; k < 5; ++k) {
        const auto step = stream.nextChange(isUnit1);
        ASSERT_TRUE(step);
        EXPECT_EQ(step->data["kind"], "sweepStep");
        EXPECT_EQ(step->data["value"], 2000.0 + 50.0 * k);
        EXPECT_EQ(step->data["step"]["index"], k);
        EXPECT_EQ(step->data["step"]["pass"], 0);
        EXPECT_GT(step->data["step"]["sentMs"].get<double>(), 1.6e12);
        EXPECT_GE(step->data["step"]["exchangeMs"].get<double>(), 0.0);
        EXPECT_FALSE(step->data.contains("lost"));
        EXPECT_EQ(step->data["sequence"], ++sequence);
    }
    const auto ended = stream.nextChange(isUnit1);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->data["kind"], "sweepState");
    EXPECT_EQ(ended->data["value"], 0.0);
}

TEST_F(WebFixture, AUnitsPageStreamHasThatUnitsStatusAndChangesOnly) {
    asio::ip::tcp::socket socket = connectWeb();
    EventClient stream(std::move(socket), host, {}, "/api/events?unit=2");
    ASSERT_EQ(stream.status, 200);
    const auto first = stream.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "status");
    EXPECT_EQ(first->data["unit"], 2);
    EXPECT_EQ(first->data["sweep"]["points"], 111);  // 500 to 6000 MHz by 50
    scpi(":FREQ:STAR 2GHZ;STOP 2.1GHZ;STEP 50MHZ;:SWE:DWEL 0.001;:FREQ:MODE SWE;:INIT");
    scpi(":INST:NSEL 2;:FREQ:STAR 1GHZ;STOP 1GHZ;:SWE:DWEL 0.001;:FREQ:MODE SWE;:INIT");
    // Unit 2's changes only, its readings among them, until its sweep starts.
    std::optional<StreamEvent> change;
    do {
        change = stream.next();
        ASSERT_TRUE(change);
        EXPECT_EQ(change->name, "change");
        EXPECT_EQ(change->data["unit"], 2) << change->data.dump();
    } while (change->data["kind"] != "sweepState");

    for (const char* target : {"/api/events?unit=3", "/api/events?unit=0", "/api/events?x=1"}) {
        const Reply refused =
            send(std::string("GET ") + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        EXPECT_EQ(refused.status, 404) << target;
    }
}

TEST_F(WebFixture, AStalledEventStreamFoldsToTheLatestAndHoldsNoMoreThanItsQueue) {
    asio::ip::tcp::socket socket(clientIo);
    socket.open(asio::ip::tcp::v4());
    // A small window, so the server's writes stall soon.
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect({asio::ip::make_address("127.0.0.1"), web->port()});
    EventClient stream(std::move(socket), host);
    ASSERT_EQ(stream.status, 200);
    ASSERT_TRUE(stream.next());
    ASSERT_TRUE(stream.next());

    // Far more than the socket's buffers and the queue hold, while the client reads nothing.
    constexpr int kEvents = 200'000;
    for (int k = 1; k <= kEvents; ++k) {
        instrument::ChangeEvent event;
        event.unit = 1 + k % 2;
        event.what = instrument::Change::Temperature;
        event.value = k;
        server->changes().publish(event);
    }
    const auto peaks = onNetwork([this] { return web->eventPeaks(); });
    EXPECT_LE(peaks.batchEvents, web::EventStream::kClientQueue);
    EXPECT_LE(peaks.batchBytes, web::EventStream::kClientQueue * 200);

    // Read on: what was folded away is counted, and the latest of each unit arrives.
    std::uint64_t lost = 0;
    std::map<int, double> latest;
    std::size_t received = 0;
    while (latest[1] != kEvents || latest[2] != kEvents - 1) {
        const auto event = stream.nextChange([](const Json&) { return true; });
        ASSERT_TRUE(event);
        ++received;
        lost += event->data.value("lost", std::uint64_t{0});
        latest[event->data["unit"].get<int>()] = event->data["value"].get<double>();
    }
    EXPECT_GT(lost, 0u);
    EXPECT_LT(received, static_cast<std::size_t>(kEvents));
    EXPECT_EQ(onNetwork([this] { return web->eventPeaks().lost; }), lost);
}

TEST_F(WebFixture, EventStreamKeepsThePagesChecksAndItsOwnLimits) {
    {
        // Another site's page may open an EventSource here: refused, as is a name made to
        // point here.
        EventClient foreign(connectWeb(), host, "Origin: http://example.com\r\n");
        EXPECT_EQ(foreign.status, 403);
        EventClient rebound(connectWeb(), "attacker.example:" + std::to_string(web->port()));
        EXPECT_EQ(rebound.status, 421);
    }
    EventClient ownOrigin(connectWeb(), host, "Origin: http://" + host + "\r\n");
    EXPECT_EQ(ownOrigin.status, 200);
    const Reply posted =
        send("POST /api/events HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(posted.status, 405);

    // At most half the face's connections stream; the next is told to come back later, and
    // a page's requests still get through.
    const std::size_t most = web->mostEventStreams();
    ASSERT_EQ(most, 4u);  // of the fixture's 8 connections
    std::vector<std::unique_ptr<EventClient>> streams;
    // From other addresses: one address's share of the connections is half of them too.
    for (std::size_t k = 1; k < most; ++k) {
        streams.push_back(std::make_unique<EventClient>(connectWeb("127.0.0.2"), host));
        EXPECT_EQ(streams.back()->status, 200);
    }
    EventClient beyond(connectWeb("127.0.0.3"), host);
    EXPECT_EQ(beyond.status, 503);
    EXPECT_EQ(get("/api/units").status, 200);

    // A client that leaves frees its place at once, not at the next keep-alive.
    streams.back()->socket().close();
    streams.pop_back();
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (onNetwork([this] { return web->eventClients(); }) >= most &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(onNetwork([this] { return web->eventClients(); }), most - 1);

    // The server's stop ends every stream.
    onNetwork([this] {
        web->stop();
        return 0;
    });
    ASSERT_TRUE(ownOrigin.next());  // its status events were waiting
    ASSERT_TRUE(ownOrigin.next());
    // Then the readings the other streams' first statuses took, and the end.
    int waiting = 0;
    while (ownOrigin.next()) ASSERT_LT(++waiting, 64);
    for (auto& stream : streams) {
        while (stream->next()) {
        }
    }
    EXPECT_EQ(onNetwork([this] { return web->eventClients(); }), 0u);
}

TEST(EventStreamTexts, SweepShapeCountsThePointsAsTheSweepSendsThem) {
    instrument::SweepSettings linear;
    linear.startMhz = 3000.0;
    linear.stopMhz = 2000.0;  // downwards, as the sweep also runs
    linear.stepMhz = 100.0;
    linear.dwell = std::chrono::milliseconds(20);
    linear.mode = instrument::FrequencyMode::Sweep;
    const auto shape = web::sweepShapeOf(linear, 2000.0, 20000.0);
    EXPECT_EQ(shape.points, 11u);
    EXPECT_EQ(shape.dwellMs, 20.0);
    EXPECT_FALSE(shape.list);

    instrument::SweepSettings defaults;  // Start and Stop the unit's Fmin and Fmax
    defaults.stepMhz = 1000.0;
    EXPECT_EQ(web::sweepShapeOf(defaults, 2000.0, 20000.0).points, 19u);

    instrument::SweepSettings list;
    list.mode = instrument::FrequencyMode::List;
    list.listMhz = {2000.0, 2500.0, 4000.0, 3000.0};
    list.listDwell = {std::chrono::milliseconds(10), std::chrono::milliseconds(30)};
    list.continuous = true;
    const auto listed = web::sweepShapeOf(list, 2000.0, 20000.0);
    EXPECT_EQ(listed.points, 4u);
    EXPECT_EQ(listed.dwellMs, 20.0);
    EXPECT_TRUE(listed.list);
    EXPECT_TRUE(listed.continuous);

    list.trigger = instrument::TriggerSource::Bus;
    EXPECT_TRUE(web::sweepShapeOf(list, 2000.0, 20000.0).triggered);
    EXPECT_EQ(web::sweepShapeOf(list, 2000.0, 20000.0).dwellMs, 0.0);
}

TEST(UnitPageCharts, LoadsTheChartLibraryBeforeItsScriptOnlyWhenItIsThere) {
    web::UnitRow unit;
    unit.number = 1;
    unit.model = "QUOR-2-20";
    web::ServedAt at;
    at.host = "127.0.0.1";
    at.charts = true;
    const std::string with = web::unitPage(unit, at, "t");
    const std::size_t library = with.find("<script src=\"/dygraph.min.js\" defer></script>");
    ASSERT_NE(library, std::string::npos);
    EXPECT_LT(library, with.find("<script src=\"/page.js\""));
    // Without it the page says so, and the script shows that line.
    at.charts = false;
    const std::string without = web::unitPage(unit, at, "t");
    EXPECT_EQ(without.find("dygraph.min.js"), std::string::npos);
    EXPECT_NE(without.find("id=\"plots-missing\""), std::string::npos);
    EXPECT_NE(web::pageScript().find("typeof Dygraph === \"undefined\""), std::string::npos);
}

TEST_F(WebFixture, ServesTheChartLibraryAtItsOnePathWhenInstalled) {
    const Reply library = get("/dygraph.min.js");
    const Reply page = get("/unit/1");
    if (!web::chartLibrary()) {
        EXPECT_EQ(library.status, 404);
        EXPECT_EQ(page.body.find("dygraph.min.js"), std::string::npos);
        GTEST_SKIP() << "libjs-dygraphs is not installed";
    }
    ASSERT_EQ(library.status, 200);
    EXPECT_NE(library.head.find("Content-Type: text/javascript"), std::string::npos);
    EXPECT_EQ(library.body, *web::chartLibrary());
    EXPECT_NE(library.body.find("Dygraph"), std::string::npos);
    EXPECT_NE(page.body.find("/dygraph.min.js"), std::string::npos);
    // The path is fixed: nothing of the request names a file.
    EXPECT_EQ(get("/dygraph.min.js/../dygraph.js").status, 404);
    EXPECT_EQ(get("/dygraph.js").status, 404);
}
