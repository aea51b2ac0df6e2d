#include "scpi/servecommand.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

TEST(ServeArguments, ListenMaxClientsIdleAndSimulate) {
    const auto defaults = scpi::parseServeArguments({"serve"});
    EXPECT_EQ(defaults.server.address, "127.0.0.1");
    EXPECT_EQ(defaults.server.port, 5025);
    EXPECT_EQ(defaults.simulate, 0);
    EXPECT_EQ(defaults.server.idleTimeout.count(), 0);  // a script's session may sit idle
    EXPECT_EQ(defaults.server.writeTimeout.count(), 10);
    EXPECT_EQ(scpi::parseServeArguments({"serve", "--write-timeout=3"}).server.writeTimeout.count(),
              3);

    const auto a = scpi::parseServeArguments(
        {"--simulate=3", "serve", "--listen", "0.0.0.0:6000", "--max-clients=4", "--idle-timeout",
         "0", "--command-log", "log.txt", "--simulate-faults", "faults.txt"});
    EXPECT_EQ(a.server.address, "0.0.0.0");
    EXPECT_EQ(a.server.port, 6000);
    EXPECT_EQ(a.server.maxClients, 4u);
    EXPECT_EQ(defaults.server.maxClientsPerHost, 0u);  // half of --max-clients, at least 4
    EXPECT_EQ(scpi::parseServeArguments({"serve", "--max-clients-per-host", "12"})
                  .server.maxClientsPerHost,
              12u);
    EXPECT_EQ(a.server.idleTimeout.count(), 0);
    EXPECT_EQ(a.simulate, 3);
    EXPECT_EQ(a.commandLog, "log.txt");
    EXPECT_EQ(a.faultFile, "faults.txt");
    EXPECT_EQ(defaults.faultFile, std::nullopt);

    EXPECT_EQ(scpi::parseServeArguments({"serve", "--listen", "[::1]:0"}).server.address, "::1");
    EXPECT_EQ(scpi::parseServeArguments({"serve", "--listen", ":7000"}).server.address, "0.0.0.0");
    EXPECT_TRUE(scpi::parseServeArguments({"serve", "--help"}).help);
    EXPECT_EQ(scpi::parseServeArguments({"--trace", "unit.trace", "serve"}).traceFile,
              "unit.trace");
    EXPECT_EQ(scpi::parseServeArguments({"serve", "--trace=x"}).traceFile, "x");
    EXPECT_EQ(defaults.logLevel, std::nullopt);
    EXPECT_EQ(scpi::parseServeArguments({"--log-level", "debug", "serve"}).logLevel,
              core::LogLevel::debug);
    EXPECT_EQ(scpi::parseServeArguments({"serve", "--log-level=WARNING"}).logLevel,
              core::LogLevel::warning);
    EXPECT_THROW(scpi::parseServeArguments({"serve", "--log-level", "verbose"}),
                 scpi::ServeUsageError);

    EXPECT_TRUE(defaults.server.allowRaw);
    EXPECT_FALSE(defaults.server.readOnly);
    const auto shared = scpi::parseServeArguments({"serve", "--no-raw", "--read-only"});
    EXPECT_FALSE(shared.server.allowRaw);
    EXPECT_TRUE(shared.server.readOnly);

    using Mode = scpi::MdnsOptions::Mode;
    EXPECT_EQ(defaults.server.mdns.mode, Mode::BeyondLoopback);
    EXPECT_EQ(scpi::parseServeArguments({"serve", "--mdns"}).server.mdns.mode, Mode::On);
    EXPECT_EQ(scpi::parseServeArguments({"serve", "--no-mdns"}).server.mdns.mode, Mode::Off);
}

TEST(ServeArguments, Vxi11FollowsTheRawSocketUnlessToldOtherwise) {
    const auto defaults = scpi::parseServeArguments({"serve", "--listen", "0.0.0.0:5025"});
    EXPECT_TRUE(defaults.server.vxi11.enabled);
    EXPECT_FALSE(defaults.server.vxi11.address);  // the raw socket's
    EXPECT_EQ(defaults.server.vxi11.port, 0);     // any free port, told to the portmapper
    EXPECT_TRUE(defaults.server.vxi11.registerWithPortmapper);

    struct Case {
        Words words;
        std::optional<std::string> address;
        int port;
    };
    const Case cases[] = {
        {{"serve", "--vxi11", "192.0.2.7"}, "192.0.2.7", 0},
        {{"serve", "--vxi11=192.0.2.7:1024"}, "192.0.2.7", 1024},
        {{"serve", "--vxi11", ":1025"}, std::nullopt, 1025},
        {{"serve", "--vxi11", "[::1]:1026"}, "::1", 1026},
        {{"serve", "--vxi11", "::1"}, "::1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back());
        const auto vxi11 = scpi::parseServeArguments(c.words).server.vxi11;
        EXPECT_TRUE(vxi11.enabled);
        EXPECT_EQ(vxi11.address, c.address);
        EXPECT_EQ(vxi11.port, c.port);
    }
    const auto off =
        scpi::parseServeArguments({"serve", "--no-vxi11", "--no-portmapper", "--max-links", "3"});
    EXPECT_FALSE(off.server.vxi11.enabled);
    EXPECT_FALSE(off.server.vxi11.registerWithPortmapper);
    EXPECT_EQ(off.server.vxi11.maxLinks, 3u);
}

TEST(ServeArguments, ServesTheWebPageOnlyWhenAskedAndOnLoopbackWithAPortAlone) {
    EXPECT_FALSE(scpi::parseServeArguments({"serve"}).server.http.enabled);
    struct Case {
        Words words;
        std::string address;
        std::uint16_t port;
    };
    const Case cases[] = {
        {{"serve", "--http", "8080"}, "127.0.0.1", 8080},
        {{"serve", "--http=0"}, "127.0.0.1", 0},
        {{"serve", "--http", "192.0.2.7:80"}, "192.0.2.7", 80},
        {{"serve", "--http", ":8080"}, "0.0.0.0", 8080},
        {{"serve", "--http", "[::1]:8081"}, "::1", 8081},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back());
        const auto http = scpi::parseServeArguments(c.words).server.http;
        EXPECT_TRUE(http.enabled);
        EXPECT_EQ(http.address, c.address);
        EXPECT_EQ(http.port, c.port);
    }
}

TEST(ServeArguments, RefusesWhatItCannotServe) {
    const Words refused[] = {
        {"serve", "--listen", "localhost:5025"},  // a name would need a resolver's answer
        {"serve", "--listen", "127.0.0.1"},
        {"serve", "--listen", "127.0.0.1:65536"},
        {"serve", "--max-clients", "0"},
        {"serve", "--max-clients-per-host", "0"},
        {"serve", "--idle-timeout", "-1"},
        {"serve", "--write-timeout", "0"},
        {"serve", "--listen"},
        {"serve", "--command-log", "log.txt"},         // only simulated units keep a log
        {"serve", "--simulate-faults", "faults.txt"},  // only simulated units have faults
        {"--simulate", "serve", "--simulate-faults"},
        {"serve", "--simulate=33"},
        {"serve", "--no-raw=1"},
        {"serve", "--unit", "1"},
        {"serve", "extra"},
        {"serve", "--vxi11", "host.example:1024"},
        {"serve", "--vxi11", "127.0.0.1:70000"},
        {"serve", "--vxi11"},
        {"serve", "--max-links", "0"},
        {"serve", "--max-links", "5000"},
        {"serve", "--http", "localhost:8080"},
        {"serve", "--http", "127.0.0.1:70000"},
        {"serve", "--http", "127.0.0.1"},
        {"serve", "--http"},
    };
    for (const Words& words : refused) {
        EXPECT_THROW(scpi::parseServeArguments(words), scpi::ServeUsageError) << words.back();
    }
}

}  // namespace
