// Many units sweeping through one server, each printed on one line:
// - N simulated units (N = 1, 8, 32; 1 ms replies), every one told INIT:CONT ON at 20 ms dwell,
//   and one client asking each unit FREQ? every 100 ms: how many units stepped, how late each
//   step reached its unit (the units' own timestamped command log: the gap between two steps
//   less the dwell and the reply time), and the client's slowest replies;
// - in the same run, *IDN? round trips beside round trips of a plain TCP echo on loopback;
// - 8 units of which unit 1 answers in 900 ms: the other units' step lateness;
// - 2 units in one trigger group (TRIG:GRO 1,2), each armed with a list of its own, the second
//   with a sweep offset: how far apart each *TRG's two frequency commands reach their units
//   (the simulated units' own command log), and the trigger's round trip. `--group` runs this
//   part alone.
// Every client read has a time limit, so a server that leaves a client waiting is counted, not
// waited for.

#include <unistd.h>

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/timelywakeups.h"
#include "instrument/linkthread.h"
#include "scpi/server.h"
#include "sim/commandlogplatform.h"
#include "sim/simhidplatform.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kDwell = 20ms;
constexpr auto kLatency = 1ms;
constexpr auto kRun = 5s;
// Steps in the first part of a run are left out: the sweeps are still being started.
constexpr double kSettleSeconds = 1.0;

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// A blocking client whose every read waits at most a limit.
class Client {
  public:
    explicit Client(std::uint16_t port) : m_socket(m_io) {
        m_socket.connect({asio::ip::make_address("127.0.0.1"), port});
        m_socket.set_option(asio::ip::tcp::no_delay(true));
    }
    void send(const std::string& line) { asio::write(m_socket, asio::buffer(line + "\n")); }
    std::optional<std::string> receive(std::chrono::milliseconds limit) {
        bool done = false;
        asio::error_code ec;
        std::size_t n = 0;
        asio::async_read_until(m_socket, asio::dynamic_buffer(m_buffer), '\n',
                               [&](asio::error_code e, std::size_t size) {
                                   ec = e;
                                   n = size;
                                   done = true;
                               });
        m_io.restart();
        m_io.run_for(limit);
        if (!done) {
            m_socket.cancel();
            m_io.restart();
            m_io.run();
            m_late = true;
            return std::nullopt;
        }
        if (ec) return std::nullopt;
        std::string line = m_buffer.substr(0, n - 1);
        m_buffer.erase(0, n);
        return line;
    }
    // A reply that came after its limit would be taken for the next one's: a client that timed
    // out stops asking.
    bool late() const { return m_late; }

  private:
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    std::string m_buffer;
    bool m_late = false;
};

// A plain TCP echo on loopback: what any round trip through this machine's network stack costs.
class EchoServer {
  public:
    EchoServer() : m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0}) {
        m_thread = std::thread([this] {
            asio::ip::tcp::socket socket(m_io);
            m_acceptor.accept(socket);
            socket.set_option(asio::ip::tcp::no_delay(true));
            std::string buffer;
            asio::error_code ec;
            for (;;) {
                const std::size_t n =
                    asio::read_until(socket, asio::dynamic_buffer(buffer), '\n', ec);
                if (ec) return;
                asio::write(socket, asio::buffer(buffer.data(), n), ec);
                if (ec) return;
                buffer.erase(0, n);
            }
        });
    }
    ~EchoServer() { m_thread.join(); }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

  private:
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    std::thread m_thread;
};

struct RunResult {
    int units = 0;
    int stepped = 0;                   // units with steps after the settling time
    std::vector<double> lateness;      // ms, every unit's steps but the slow unit's
    std::vector<double> slowLateness;  // ms, the slow unit's
    std::vector<double> queryReplies;  // ms
    int queriesUnanswered = 0;
    std::vector<double> idn;   // ms
    std::vector<double> echo;  // ms
    int idnUnanswered = 0;
};

struct Step {
    double seconds;
    std::string command;
};

// The command log's lines, "seconds<TAB>path<TAB>command", by path.
std::map<std::string, std::vector<Step>> readLog(const std::string& fileName) {
    std::map<std::string, std::vector<Step>> byPath;
    std::ifstream in(fileName);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        const auto second = line.find('\t', tab + 1);
        if (tab == std::string::npos || second == std::string::npos) continue;
        byPath[line.substr(tab + 1, second - tab - 1)].push_back(
            {std::stod(line.substr(0, tab)), line.substr(second + 1)});
    }
    return byPath;
}

RunResult run(int units, bool slowFirst) {
    RunResult result;
    result.units = units;
    sim::SimHidPlatform platform;
    platform.keepCommandLogs(false);
    platform.setDefaultLatency(kLatency);
    for (int k = 1; k <= units; ++k) {
        sim::UnitConfig config;
        config.serialNumber = std::to_string(6000 + k);
        platform.addUnit(config);
    }
    if (slowFirst) platform.setLatency(1, 900ms);
    const std::string logName = "/tmp/quor-units-bench-" + std::to_string(::getpid()) + "-" +
                                std::to_string(units) + ".log";
    std::vector<std::string> paths;
    for (int k = 1; k <= units; ++k) paths.push_back(platform.unitPath(k));
    {
        sim::CommandLogPlatform logged(platform, logName);
        instrument::LinkThread link(logged);
        asio::io_context io;
        scpi::ServerOptions options;
        options.port = 0;
        scpi::Server server(io, link, options, [](const std::string&) {});
        server.start();
        std::thread network([&] {
            core::askForFineTimerSlack();
            server.run();
        });

        Client setup(server.port());
        for (int k = 1; k <= units; ++k) {
            setup.send("INST:NSEL " + std::to_string(k) +
                       ";:FREQ:MODE SWE;:SWE:DWEL 20 MS;:INIT:CONT ON");
        }
        const auto began = Clock::now();
        std::atomic<bool> stop{false};

        std::thread asker([&] {
            Client client(server.port());
            auto next = Clock::now();
            while (!stop && !client.late()) {
                for (int k = slowFirst ? 2 : 1; k <= units && !stop; ++k) {
                    const auto sent = Clock::now();
                    client.send("INST:NSEL " + std::to_string(k) + ";:FREQ?");
                    if (client.receive(2000ms)) {
                        result.queryReplies.push_back(milliseconds(Clock::now() - sent));
                    } else {
                        ++result.queriesUnanswered;
                        break;
                    }
                }
                next += 100ms;
                std::this_thread::sleep_until(next);
            }
        });

        EchoServer echoServer;
        Client echo(echoServer.port());
        std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
        {
            Client identity(server.port());
            while (Clock::now() - began < kRun && !identity.late()) {
                auto sent = Clock::now();
                identity.send("*IDN?");
                if (identity.receive(2000ms)) {
                    result.idn.push_back(milliseconds(Clock::now() - sent));
                } else {
                    ++result.idnUnanswered;
                }
                sent = Clock::now();
                echo.send("*IDN?");
                if (echo.receive(2000ms)) result.echo.push_back(milliseconds(Clock::now() - sent));
                std::this_thread::sleep_for(5ms);
            }
        }
        std::this_thread::sleep_until(began + kRun);
        stop = true;
        asker.join();
        std::promise<void> stopped;
        asio::post(io, [&] {
            server.stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
        io.stop();
        network.join();
    }

    const auto log = readLog(logName);
    ::unlink(logName.c_str());
    const double expected = std::chrono::duration<double>(kDwell + kLatency).count();
    for (int k = 1; k <= units; ++k) {
        const auto found = log.find(paths[static_cast<std::size_t>(k - 1)]);
        if (found == log.end()) continue;
        const bool slow = slowFirst && k == 1;
        const double gap = slow ? std::chrono::duration<double>(kDwell + 900ms).count() : expected;
        std::optional<double> previous;
        int steps = 0;
        for (const Step& step : found->second) {
            if (!step.command.starts_with("F")) continue;
            if (previous && step.seconds > kSettleSeconds) {
                ++steps;
                (slow ? result.slowLateness : result.lateness)
                    .push_back((step.seconds - *previous - gap) * 1000.0);
            }
            previous = step.seconds;
        }
        if (steps > 0) ++result.stepped;
    }
    return result;
}

void print(const RunResult& r, const char* what) {
    std::printf(
        "%s: %d of %d units stepped; step lateness at the unit (ms) median %.3f p99 %.3f over %zu "
        "steps\n",
        what, r.stepped, r.units, percentile(r.lateness, 0.5), percentile(r.lateness, 0.99),
        r.lateness.size());
    if (!r.slowLateness.empty()) {
        std::printf("%s: the 900 ms unit's step lateness (ms) median %.3f p99 %.3f\n", what,
                    percentile(r.slowLateness, 0.5), percentile(r.slowLateness, 0.99));
    }
    std::printf("%s: client FREQ? every 100 ms (ms) median %.3f p99 %.3f (%d unanswered in 2 s)\n",
                what, percentile(r.queryReplies, 0.5), percentile(r.queryReplies, 0.99),
                r.queriesUnanswered);
    std::printf(
        "%s: *IDN? round trip (ms) median %.3f p99 %.3f (%zu, %d unanswered in 2 s); TCP echo "
        "median %.3f p99 %.3f\n",
        what, percentile(r.idn, 0.5), percentile(r.idn, 0.99), r.idn.size(), r.idnUnanswered,
        percentile(r.echo, 0.5), percentile(r.echo, 0.99));
    std::fflush(stdout);
}

// Two units stepped by one trigger each time: the time between the moments the two units took
// the same trigger's frequency command.
struct GroupResult {
    std::vector<double> apart;      // ms, |unit 2's command - unit 1's| per trigger
    std::vector<double> roundTrip;  // ms, *TRG and the query after it
    int triggers = 0;
    int unanswered = 0;
};

GroupResult groupRun(std::chrono::microseconds latency) {
    constexpr int kPoints = 500;
    GroupResult result;
    sim::SimHidPlatform platform;
    platform.setDefaultLatency(latency);
    for (int k = 1; k <= 2; ++k) {
        sim::UnitConfig config;
        config.serialNumber = std::to_string(6100 + k);
        platform.addUnit(config);
        platform.setLatency(k, latency);
    }
    std::string list;
    for (int k = 0; k < kPoints; ++k) {
        if (k > 0) list += ",";
        list += std::to_string(3000 + k) + " MHZ";
    }
    {
        instrument::LinkThread link(platform);
        asio::io_context io;
        scpi::ServerOptions options;
        options.port = 0;
        scpi::Server server(io, link, options, [](const std::string&) {});
        server.start();
        std::thread network([&] {
            core::askForFineTimerSlack();
            server.run();
        });
        Client client(server.port());
        client.send("INST:NSEL 2;:SWE:OFFS 1 GHZ;:LIST:FREQ " + list +
                    ";:FREQ:MODE LIST;:TRIG:SOUR BUS;:INIT");
        client.send("INST:NSEL 1;:LIST:FREQ " + list + ";:FREQ:MODE LIST;:TRIG:SOUR BUS;:INIT");
        client.send("TRIG:GRO 1,2");
        client.send("SYST:ERR:ALL?;:INST:NSEL 2;:SYST:ERR:ALL?");
        if (const auto errors = client.receive(2000ms);
            !errors || *errors != "0,\"No error\";0,\"No error\"") {
            std::printf("the group was not armed: %s\n", errors ? errors->c_str() : "no answer");
        }
        platform.clearCommandLog();
        for (int k = 0; k < kPoints; ++k) {
            const auto sent = Clock::now();
            client.send("*TRG;:SYST:ERR:COUN?");
            if (!client.receive(2000ms)) {
                ++result.unanswered;
                break;
            }
            result.roundTrip.push_back(milliseconds(Clock::now() - sent));
            ++result.triggers;
        }
        std::promise<void> stopped;
        asio::post(io, [&] {
            server.stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
        io.stop();
        network.join();
    }
    std::vector<Clock::time_point> taken[2];
    for (const auto& entry : platform.commandLog()) {
        if ((entry.unit == 1 || entry.unit == 2) && entry.command.starts_with("F"))
            taken[entry.unit - 1].push_back(entry.at);
    }
    const std::size_t n = std::min(taken[0].size(), taken[1].size());
    for (std::size_t k = 0; k < n; ++k) {
        const auto gap =
            taken[1][k] > taken[0][k] ? taken[1][k] - taken[0][k] : taken[0][k] - taken[1][k];
        result.apart.push_back(milliseconds(gap));
    }
    return result;
}

void print(const GroupResult& r, const char* what) {
    std::printf(
        "%s: the two units' commands of one *TRG apart (ms) median %.3f p99 %.3f max %.3f over "
        "%zu triggers; *TRG round trip (ms) median %.3f p99 %.3f (%d unanswered in 2 s)\n",
        what, percentile(r.apart, 0.5), percentile(r.apart, 0.99),
        r.apart.empty() ? -1.0 : *std::max_element(r.apart.begin(), r.apart.end()), r.apart.size(),
        percentile(r.roundTrip, 0.5), percentile(r.roundTrip, 0.99), r.unanswered);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const bool groupOnly = argc > 1 && std::string(argv[1]) == "--group";
    for (const auto latency : {0us, 1000us}) {
        const std::string what = "2 units in a trigger group answering in " +
                                 std::to_string(latency.count() / 1000) + " ms";
        print(groupRun(latency), what.c_str());
    }
    if (groupOnly) return 0;
    for (int units : {1, 8, 32}) {
        const std::string what = std::to_string(units) + " units sweeping";
        print(run(units, false), what.c_str());
    }
    print(run(8, true), "8 units, unit 1 answering in 900 ms");
    return 0;
}
