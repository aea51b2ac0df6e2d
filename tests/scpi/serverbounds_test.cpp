// What one client can make the server hold or spend is bounded, and a client that breaks the
// rules loses its own connection and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/socket_base.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#include "failingallocation.h"
#include "scpi/parser.h"
#include "serverfixture.h"

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;

class ServerBounds : public ServerFixture {
  protected:
    // Waits, bounded, for something the server does in its own time.
    template <typename Condition>
    static bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    std::size_t clients() {
        std::promise<std::size_t> count;
        asio::post(io, [&] { count.set_value(server->clientCount()); });
        return count.get_future().get();
    }
    scpi::SessionPeaks peaks() {
        std::promise<scpi::SessionPeaks> value;
        asio::post(io, [&] { value.set_value(server->peaks()); });
        return value.get_future().get();
    }
    // A list of 1001 points on the chosen unit, in units every convention reads alike.
    static std::string longList() {
        std::string line = "LIST:FREQ ";
        for (int k = 0; k <= 1000; ++k) {
            line += (k ? "," : "") + std::to_string(2000 + k) + "E-3 GHZ";
        }
        return line;
    }
    // One line whose answers are `queries` copies of the list.
    static std::string listQueries(int queries) {
        std::string line = ":LIST:FREQ?";
        for (int k = 1; k < queries; ++k) line += ";FREQ?";
        return line;
    }
    static std::string errorCode(Client& client) {
        const std::string error = client.query("SYST:ERR?");
        return error.substr(0, error.find(',') + 1);
    }
};

TEST_F(ServerBounds, LineOfRelativeHeadersIsRefusedInWorkBoundedByItsLength) {
    startServer(1);
    Client attacker(server->port());
    Client bystander(server->port());
    std::string line;
    for (int k = 0; k < 16379; ++k) line += "A:A;";
    attacker.send(line + "*IDN?");
    EXPECT_EQ(attacker.receive(), scpi::CommandSet::kNotANumber);  // the query the fault stopped
    EXPECT_EQ(errorCode(attacker), "-113,");
    EXPECT_EQ(bystander.query("*OPC?"), "1");
    // Each unit runs as it is read: the server never held more than one short unit.
    EXPECT_LT(peaks().unitBytes, 1024u);
}

// A line of many queries to a slow unit holds the network thread for a turn at a time, not for
// its whole length: another client's query, which needs no unit, is answered while it runs.
TEST_F(ServerBounds, LineOfSlowQueriesLetsOthersInBetween) {
    startServer(1);
    onUnits([](sim::SimHidPlatform& p) {
        p.setLatency(1, std::chrono::milliseconds(25));
        return 0;
    });
    Client attacker(server->port());
    Client bystander(server->port());
    std::string line = "FREQ?";
    std::string answers = "2E+09";
    for (int k = 0; k < 40; ++k) {  // a second of exchanges, fewer than a turn's units
        line += ";FREQ?";
        answers += ";2E+09";
    }
    attacker.send(line);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(bystander.query("SYST:VERS?"), "1999.0");
    EXPECT_EQ(attacker.socket().available(), 0u);  // the long line is still running
    EXPECT_EQ(attacker.receive(std::chrono::milliseconds(5000)), answers);
}

TEST_F(ServerBounds, AnswersOfALineAreBoundedAndTheRestOfTheLineDoesNotRun) {
    scpi::ServerOptions options;
    startServer(1, options);
    Client client(server->port());
    client.send(longList());
    ASSERT_EQ(client.query("LIST:FREQ:POIN?"), "1001");
    const std::string oneList = client.query(":LIST:FREQ?");
    ASSERT_GT(oneList.size(), 4000u);

    // Many times the limit asked for in a line of a few kilobytes, and something after it: the
    // answers that fit come back, then "not a number" for the query that overflowed.
    const std::string answer = client.query(listQueries(1000) + ";:LIST:FREQ 2 GHZ");
    EXPECT_LE(answer.size(), options.maxReplyBytes);
    EXPECT_EQ(answer.substr(0, oneList.size() + 1), oneList + ";");
    EXPECT_TRUE(answer.ends_with(";9.91E37")) << answer.substr(answer.size() - 40);
    EXPECT_EQ(client.query("SYST:ERR?").substr(0, 5), "-223,");
    EXPECT_EQ(client.query("LIST:FREQ:POIN?"), "1001");
    EXPECT_LE(peaks().replyBytes, options.maxReplyBytes + oneList.size() + 1);

    // Within the limit a long answer still comes whole.
    EXPECT_EQ(client.query(listQueries(3)).size(), 3 * oneList.size() + 2);
}

TEST_F(ServerBounds, ClientThatReadsNoAnswerIsClosedAfterTheWriteTimeLimit) {
#if defined(_WIN32)
    // Under Wine the write stays pending after the socket is closed, so the slot is not freed:
    // not yet known whether Windows itself does so.
    GTEST_SKIP() << "a closed socket's pending write does not end under Wine";
#endif
    scpi::ServerOptions options;
    options.writeTimeout = 1s;
    options.maxClients = 2;
    startServer(1, options);
    {
        Client reader(server->port());
        reader.send(longList());
        ASSERT_EQ(reader.query("*OPC?"), "1");
    }
    ASSERT_TRUE(eventually([&] { return clients() == 0; }));

    Client sink(server->port());
    sink.socket().set_option(asio::socket_base::receive_buffer_size(4096));
    // Far more answers than the socket buffers on both sides hold, none of them read.
    const std::string line = listQueries(3);
    for (int k = 0; k < 600; ++k) sink.send(line);
    EXPECT_TRUE(eventually([&] { return logHas("it read no answer for 1 s"); }));
    EXPECT_TRUE(eventually([&] { return clients() == 0; }));
    Client next(server->port());
    Client another(server->port());
    EXPECT_EQ(next.query("*OPC?"), "1");
    EXPECT_EQ(another.query("*OPC?"), "1");
}

// A line begun and left unended holds a slot only for the line time limit, however slowly its
// bytes come; a silent connection with no line begun stays. A line left unended when the client
// ends its side still runs and is answered.
TEST_F(ServerBounds, LineLeftUnendedClosesItsConnectionAfterTheLineTimeLimit) {
    scpi::ServerOptions options;
    options.lineTimeout = 1s;
    startServer(1, options);
    Client silent(server->port());
    Client trickle(server->port());
    for (const char c : std::string("*IDN")) {
        asio::write(trickle.socket(), asio::buffer(&c, 1));
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_TRUE(trickle.closedByServer());
    EXPECT_TRUE(logHas("it left a line unended for 1 s"));
    EXPECT_EQ(silent.query("*OPC?"), "1");

    Client halfClosing(server->port());
    asio::write(halfClosing.socket(), asio::buffer(std::string("*OPC;*OPC?")));
    halfClosing.socket().shutdown(asio::ip::tcp::socket::shutdown_send);
    EXPECT_EQ(halfClosing.receive(), "1");
    EXPECT_TRUE(halfClosing.closedByServer());
}

TEST(ServerAddress, BeyondLoopbackIsWarnedOf) {
    struct Case {
        const char* address;
        bool beyond;
    };
    for (const Case& c :
         {Case{"127.0.0.1", false}, Case{"127.1.2.3", false}, Case{"::1", false},
          Case{"::ffff:127.0.0.1", false}, Case{"0.0.0.0", true}, Case{"::", true},
          Case{"192.168.1.20", true}, Case{"::ffff:10.0.0.1", true}, Case{"fe80::1", true}}) {
        EXPECT_EQ(scpi::reachableBeyondLoopback(c.address), c.beyond) << c.address;
    }
}

// An allocation that fails while a line runs (its answers grow) and one that fails while a line
// is read (the input buffer grows): either way the session ends, its slot is freed, and the
// server serves the next client.
TEST_F(ServerBounds, FailedAllocationInASessionEndsItAndFreesItsSlot) {
    scpi::ServerOptions options;
    options.maxClients = 1;
    startServer(1, options);
    for (const int queries : {2000, 8000}) {
        std::string line;
        for (int k = 0; k < queries; ++k) line += "*IDN?;";
        // The one slot is free again only once the server has seen the last client leave.
        ASSERT_TRUE(eventually([&] { return clients() == 0; })) << queries;
        {
            Client client(server->port());
            ASSERT_EQ(client.query("*IDN?").substr(0, 5), "QUOR,");
            failLargeAllocationsOf = ioThread.get_id();
            client.send(line);
            // Closed with the line unread: an end of file, or a reset for the bytes left unread
            // (each system words it its own way).
            const std::string end = client.receive();
            failLargeAllocationsOf = std::thread::id();
            EXPECT_TRUE(end.front() == '<' && end != "<no answer>") << end;
        }
        EXPECT_TRUE(eventually([&] { return clients() == 0; })) << queries;
        Client next(server->port());
        EXPECT_EQ(next.query("*OPC?"), "1") << queries;
    }
    EXPECT_TRUE(logHas("closed: a fault in the server: std::bad_alloc"));
}

// A client that sends a long line of slow commands and leaves: the line ends with its socket.
// A reset ends it at once; an end of file gives what was sent the write time limit to be
// answered (a script may end its side and wait for its answer), then it ends. Either way the
// slot is free again and the rest of the line does not run.
class AbandonedLine : public ServerBounds, public ::testing::WithParamInterface<bool> {};

TEST_P(AbandonedLine, EndsWithItsClient) {
    const bool reset = GetParam();
    scpi::ServerOptions options;
    options.readOnly = true;
    options.writeTimeout = 1s;
    startServer(1, options);
    std::string line = "INST:REFR";
    for (int k = 1; k < 600; ++k) line += ";:INST:REFR";  // ten minutes of refreshes
    {
        Client client(server->port());
        client.send(line);
        ASSERT_TRUE(eventually([&] { return link->discoveries() > 1; }));
        if (reset) client.socket().set_option(asio::socket_base::linger(true, 0));
    }
    EXPECT_TRUE(eventually([&] { return clients() == 0; }, 4s));
    // A refresh under way when the line ended may finish; none comes after it.
    std::this_thread::sleep_for(300ms);
    const auto ended = link->discoveries();
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(link->discoveries(), ended);
    Client next(server->port());
    EXPECT_EQ(next.query("*OPC?"), "1");
}

INSTANTIATE_TEST_SUITE_P(ResetOrEndOfFile, AbandonedLine, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Reset" : "EndOfFile"; });

// Looking for units closes and reopens every unit, so it happens at most once a second; the
// refreshes asked while one waits for its turn are that one, not one turn each.
TEST_F(ServerBounds, RefreshesAskedTogetherMergeIntoOnePending) {
    startServer(1);
    const auto before = link->discoveries();
    std::vector<std::unique_ptr<Client>> clients;
    for (int k = 0; k < 8; ++k)
        clients.push_back(
            std::make_unique<Client>(server->port(), "127.0.0." + std::to_string(1 + k % 2)));
    for (auto& client : clients) client->send("INST:REFR;*OPC?");
    // Eight turns of a second each would leave the last waiting past its read's limit.
    for (auto& client : clients) EXPECT_EQ(client->receive(), "1");
    EXPECT_LE(link->discoveries() - before, 2u);
}

// One host that fills the slots with idle connections holds its share of them, no more: another
// host still gets in, and the connections beyond the share are closed at once.
TEST_F(ServerBounds, OneHostsIdleConnectionsLeaveRoomForAnother) {
    scpi::ServerOptions options;
    options.idleTimeout = 5s;
    startServer(1, options);
    const std::size_t share = server->maxClientsPerHost();
    ASSERT_LT(share, server->maxClients());
    std::vector<std::unique_ptr<Client>> idle;
    for (std::size_t k = 0; k < server->maxClients(); ++k)
        idle.push_back(std::make_unique<Client>(server->port()));
    EXPECT_TRUE(idle.back()->closedByServer());
    EXPECT_TRUE(logHas("client 127.0.0.1 refused: already " + std::to_string(share) +
                       " connections from 127.0.0.1"));
    Client other(server->port(), "127.0.0.2");
    EXPECT_EQ(other.query("*OPC?"), "1");
    EXPECT_EQ(clients(), share + 1);
}

TEST(UnitDiscovery, UnitWhoseSerialReadFailedKeepsOneEntry) {
    sim::SimHidPlatform platform;
    sim::UnitConfig config;
    config.serialNumber = "4711";
    platform.addUnit(config);
    platform.setLatency(1, std::chrono::microseconds(0));
    platform.muteNextReplies(1, 1);  // the first discovery reads no serial
    instrument::LinkThread link(platform);
    ASSERT_EQ(link.units().size(), 1u);
    EXPECT_EQ(link.units()[0].serial, "");
    auto rediscoverUntilSerial = [&] {
        for (int k = 0; k < 20 && link.units()[0].serial.empty(); ++k) {
            std::this_thread::sleep_for(100ms);  // past the reply the link still waits for
            link.asyncRediscover(asio::use_future).get();
        }
    };
    rediscoverUntilSerial();
    auto units = link.units();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].number, 1);
    EXPECT_EQ(units[0].serial, "4711");
    EXPECT_TRUE(units[0].present);

    // A failed read of a known unit's serial leaves its entry as it was.
    link.post([&platform](usb::UsbLink&) { platform.muteNextReplies(1, 3); });
    link.asyncRediscover(asio::use_future).get();
    units = link.units();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].serial, "4711");
    EXPECT_TRUE(units[0].present);
}

#if !defined(_WIN32)

// The child of a death test, where process limits can be lowered: exits 0 when `check` holds.
template <typename Check>
void inChild(Check check) {
    // A fresh process running this test alone: earlier tests' threads must not be forked.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// The process may open at most `files` descriptors from now on.
void lowerFileLimit(rlim_t files) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit low{files, limit.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &low);
}

class ServerLimits : public ServerBounds {
  public:
    void TestBody() override {}
    // Runs the body in a fixture of its own; the child's fixture is torn down before it exits.
    template <typename Body>
    static bool withServer(Body body) {
        ServerLimits fixture;
        const bool ok = body(fixture);
        fixture.TearDown();
        return ok;
    }
    using ServerBounds::clients;
    using ServerBounds::errorCode;
    using ServerBounds::eventually;
    using ServerBounds::log;
    using ServerBounds::logHas;
    using ServerBounds::server;
    using ServerBounds::startServer;
    using Client = ServerFixture::Client;
    std::size_t logLines(const std::string& part) {
        std::lock_guard lock(logMutex);
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](auto& line) {
            return line.find(part) != std::string::npos;
        }));
    }
};

TEST(ServerFaults, AcceptBacksOffAtTheOpenFileLimitAndClientsStayBelowIt) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime probes memory through a pipe before each virtual call check; with
    // every descriptor taken it cannot, and reports each such call as one on a bad object.
    GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
    inChild([] {
        lowerFileLimit(128);
        return ServerLimits::withServer([](ServerLimits& f) {
            scpi::ServerOptions options;
            options.maxClients = 1000;
            f.startServer(1, options);
            if (f.server->maxClients() != 128 - scpi::Server::kDescriptorReserve) return false;
            if (!f.logHas("serving at most 96 clients at once")) return false;
            // Sockets made first, then every descriptor left taken, then the connections made:
            // the server has none left to accept them with.
            std::vector<int> sockets;
            for (int k = 0; k < 3; ++k) sockets.push_back(::socket(AF_INET, SOCK_STREAM, 0));
            std::vector<int> taken;
            for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(f.server->port());
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            for (int s : sockets) {
                if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                    return false;
            }
            std::this_thread::sleep_for(1500ms);
            const std::size_t failures = f.logLines("accepting a client failed");
            for (int fd : taken) ::close(fd);
            // 50 ms doubling up to a second: a handful of tries, not a spin.
            if (failures < 1 || failures > 8) return false;
            const bool served = f.eventually([&] { return f.clients() == 3; }, 5s);
            for (int s : sockets) ::close(s);
            return served;
        });
    });
    // The web page's connections count against the same limit.
    inChild([] {
        lowerFileLimit(128);
        return ServerLimits::withServer([](ServerLimits& f) {
            scpi::ServerOptions options;
            options.maxClients = 1000;
            options.http.enabled = true;
            f.startServer(1, options);
            return f.server->maxClients() == 128 - scpi::Server::kDescriptorReserve - 32 &&
                   f.server->options().http.maxConnections == 32;
        });
    });
}

#endif

}  // namespace
