// Figures of the SCPI server, each printed on one line that bench/run reads:
// - a query's round trip over loopback against a zero-latency simulated unit, beside the bare
//   exchange the query makes (what the server adds);
// - 16 clients x 1000 queries at once: errors, answers meant for another client, and the
//   slowest client against the fastest;
// - a 200-step sweep run by the server at 20 ms dwell against a unit answering in 1 ms: how late
//   each step went out, and the processor time of the whole process meanwhile;
// - peak memory of `quor --simulate=32 serve` with 16 clients.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/timelywakeups.h"
#include "instrument/linkthread.h"
#include "scpi/servecommand.h"
#include "scpi/server.h"
#include "sim/simhidplatform.h"
#include "usb/usblink.h"

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A plain blocking SCPI client.
class Client {
  public:
    explicit Client(std::uint16_t port) : m_socket(m_io) {
        m_socket.connect({asio::ip::make_address("127.0.0.1"), port});
        m_socket.set_option(asio::ip::tcp::no_delay(true));
    }
    std::string query(const std::string& line) {
        asio::write(m_socket, asio::buffer(line + "\n"));
        const std::size_t n = asio::read_until(m_socket, asio::dynamic_buffer(m_buffer), '\n');
        std::string answer = m_buffer.substr(0, n - 1);
        m_buffer.erase(0, n);
        return answer;
    }
    void send(const std::string& line) { asio::write(m_socket, asio::buffer(line + "\n")); }

  private:
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    std::string m_buffer;
};

// A server in this process over simulated units, its network thread running.
class LocalServer {
  public:
    LocalServer(int units, std::chrono::microseconds latency) {
        m_platform.setDefaultLatency(latency);
        for (int k = 0; k < units; ++k) {
            sim::UnitConfig config;
            config.serialNumber = std::to_string(5000 + k);
            m_platform.addUnit(config);
        }
        m_link = std::make_unique<instrument::LinkThread>(m_platform);
        scpi::ServerOptions options;
        options.port = 0;
        options.maxClients = 64;
        m_server =
            std::make_unique<scpi::Server>(m_io, *m_link, options, [](const std::string&) {});
        m_server->start();
        m_thread = std::thread([this] {
            core::askForFineTimerSlack();  // as quor serve's own thread does
            m_server->run();
        });
    }
    ~LocalServer() {
        std::promise<void> stopped;
        asio::post(m_io, [&] {
            m_server->stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
        m_io.stop();
        m_thread.join();
    }
    std::uint16_t port() const { return m_server->port(); }
    scpi::Server& server() { return *m_server; }

  private:
    sim::SimHidPlatform m_platform;
    asio::io_context m_io;
    std::unique_ptr<instrument::LinkThread> m_link;
    std::unique_ptr<scpi::Server> m_server;
    std::thread m_thread;
};

void roundTrip() {
    constexpr int kWarmUp = 2000;
    constexpr int kRounds = 20000;
    std::vector<double> bare(kRounds), served(kRounds);
    {
        sim::SimHidPlatform platform;
        platform.setDefaultLatency(std::chrono::microseconds(0));
        platform.addUnit();
        usb::UsbLink link(platform);
        link.findUnits();
        for (int i = 0; i < kWarmUp; ++i) link.exchange("R0016");
        for (auto& sample : bare) {
            const auto start = Clock::now();
            link.exchange("R0016");
            sample = microseconds(Clock::now() - start);
        }
    }
    LocalServer local(1, std::chrono::microseconds(0));
    Client client(local.port());
    for (int i = 0; i < kWarmUp; ++i) client.query("FREQ?");
    for (auto& sample : served) {
        const auto start = Clock::now();
        client.query("FREQ?");
        sample = microseconds(Clock::now() - start);
    }
    const double bareP99 = percentile(bare, 0.99);
    const double servedP99 = percentile(served, 0.99);
    std::printf("bare exchange R0016 (us): median %.1f p99 %.1f\n", percentile(bare, 0.5), bareP99);
    std::printf("SCPI FREQ? round trip (us): median %.1f p99 %.1f\n", percentile(served, 0.5),
                servedP99);
    std::printf("server adds at p99 (us): %.1f\n", servedP99 - bareP99);
}

void manyClients() {
    constexpr int kClients = 16;
    constexpr int kQueries = 1000;
    LocalServer local(kClients, std::chrono::microseconds(0));
    std::atomic<int> errors{0}, misdelivered{0};
    std::vector<double> seconds(kClients);
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::thread> threads;
    for (int k = 0; k < kClients; ++k) {
        threads.emplace_back([&, k] {
            Client client(local.port());
            // Each client its own unit and frequency: an answer meant for another shows.
            // 3000 + k MHz, answered in Hz: 3001 gives 3.001E+09.
            std::string digits = std::to_string(3000 + k);
            digits.erase(digits.find_last_not_of('0') + 1);
            const std::string mine =
                digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "") + "E+09";
            client.send("INST:NSEL " + std::to_string(k + 1) + ";:FREQ " +
                        std::to_string(3000 + k) + " MHZ");
            start.wait();
            const auto begin = Clock::now();
            for (int i = 0; i < kQueries; ++i) {
                if (client.query("FREQ?") != mine) ++misdelivered;
            }
            seconds[static_cast<std::size_t>(k)] =
                std::chrono::duration<double>(Clock::now() - begin).count();
            errors += std::stoi(client.query("SYST:ERR:COUN?"));
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    go.set_value();
    for (auto& t : threads) t.join();
    const auto [fastest, slowest] = std::minmax_element(seconds.begin(), seconds.end());
    std::printf(
        "16 clients x 1000 queries: errors %d wrong answers %d slowest %.3f s fastest %.3f s ratio "
        "%.2f\n",
        errors.load(), misdelivered.load(), *slowest, *fastest, *slowest / *fastest);
}

void sweepTiming() {
    LocalServer local(1, std::chrono::microseconds(1000));
    Client client(local.port());
    client.send("FREQ:STAR 2000 MHZ;STOP 2199 MHZ;STEP 1 MHZ;:SWE:DWEL 20 MS;:FREQ:MODE SWE");
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = Clock::now();
    client.query("INIT;*OPC?");
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const double cpu = cpuSeconds() - cpuBefore;
    const auto& timing = local.server().instruments()[0]->sweep().timing();
    auto ms = [](std::chrono::nanoseconds d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    std::printf(
        "server sweep, 200 steps at 20 ms (late ms): median %.3f p99 %.3f max %.3f steps %llu cpu "
        "%.2f %%\n",
        ms(timing.median()), ms(timing.p99()), ms(timing.max()),
        static_cast<unsigned long long>(timing.count()), 100.0 * cpu / wall);
}

long peakKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

void peakMemory(const char* quor) {
    int out[2];
    if (pipe(out) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execl(quor, quor, "--simulate=32", "serve", "--listen", "127.0.0.1:0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string first;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') first.push_back(c);
    const std::size_t colon = first.rfind(':');
    if (colon == std::string::npos) {
        std::printf("peak memory: quor serve did not start (%s)\n", first.c_str());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return;
    }
    const auto port = static_cast<std::uint16_t>(std::stoi(first.substr(colon + 1)));
    {
        std::vector<std::unique_ptr<Client>> clients;
        for (int k = 0; k < 16; ++k) clients.push_back(std::make_unique<Client>(port));
        for (int round = 0; round < 20; ++round) {
            for (int k = 0; k < 16; ++k) {
                auto& client = *clients[static_cast<std::size_t>(k)];
                client.query("INST:NSEL " + std::to_string(k + 1) + ";*IDN?;:FREQ?;:LIST:FREQ?");
            }
        }
        // A full list of 1001 frequencies on each client's unit, from its Fmin up in 1 kHz
        // steps: the largest settings a client can leave behind.
        for (auto& client : clients) {
            const double fmin = std::stod(client->query("FREQ? MIN"));
            std::string list = "LIST:FREQ ";
            for (int i = 0; i < 1001; ++i) {
                if (i > 0) list.push_back(',');
                list.append(std::to_string(fmin + i * 1000.0));  // Hz
            }
            client->query(list.append(";:POIN?"));
        }
        std::printf("peak memory of quor --simulate=32 serve with 16 clients (MB): %.1f\n",
                    static_cast<double>(peakKilobytes(pid)) / 1024.0);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(out[0]);
}

}  // namespace

int main(int argc, char** argv) {
    roundTrip();
    manyClients();
    sweepTiming();
    peakMemory(argc > 1 ? argv[1] : QUOR_PROGRAM);
    return 0;
}
