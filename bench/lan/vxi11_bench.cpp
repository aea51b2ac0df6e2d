// Figures of the VXI-11 face, each printed on one line that bench/run reads: a query's round trip
// (device_write of "FREQ?" and device_read of its answer, two RPC calls) over loopback against a
// zero-latency simulated unit, beside the raw socket's round trip of the same query and the
// bare exchange the query makes (what each face adds).

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/timelywakeups.h"
#include "instrument/linkthread.h"
#include "lan/vxi11server.h"
#include "scpi/server.h"
#include "sim/simhidplatform.h"
#include "support/vxi11client.h"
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

using bench::Vxi11Client;

class LineClient {
  public:
    explicit LineClient(std::uint16_t port) : m_socket(m_io) {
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

  private:
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    std::string m_buffer;
};

// The server in this process with its VXI-11 face, over one zero-latency simulated unit.
class LocalServer {
  public:
    LocalServer() {
        m_platform.setDefaultLatency(std::chrono::microseconds(0));
        m_platform.addUnit();
        m_link = std::make_unique<instrument::LinkThread>(m_platform);
        scpi::ServerOptions options;
        options.port = 0;
        options.vxi11.registerWithPortmapper = false;
        m_server =
            std::make_unique<scpi::Server>(m_io, *m_link, options, [](const std::string&) {});
        m_vxi11 = std::make_unique<lan::Vxi11Server>(*m_server);
        m_vxi11->start();
        m_server->start();
        m_thread = std::thread([this] {
            core::askForFineTimerSlack();  // as quor serve's own thread does
            m_server->run();
        });
    }
    ~LocalServer() {
        std::promise<void> stopped;
        asio::post(m_io, [&] {
            m_vxi11->stop();
            m_server->stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
        m_io.stop();
        m_thread.join();
    }
    std::uint16_t rawPort() const { return m_server->port(); }
    std::uint16_t corePort() const { return m_vxi11->corePort(); }

  private:
    sim::SimHidPlatform m_platform;
    asio::io_context m_io;
    std::unique_ptr<instrument::LinkThread> m_link;
    std::unique_ptr<scpi::Server> m_server;
    std::unique_ptr<lan::Vxi11Server> m_vxi11;
    std::thread m_thread;
};

template <typename Query>
std::vector<double> timed(int warmUp, int rounds, Query query) {
    for (int i = 0; i < warmUp; ++i) query();
    std::vector<double> samples(static_cast<std::size_t>(rounds));
    for (auto& sample : samples) {
        const auto start = Clock::now();
        query();
        sample = microseconds(Clock::now() - start);
    }
    return samples;
}

}  // namespace

int main() {
    constexpr int kWarmUp = 2000;
    constexpr int kRounds = 20000;
    std::vector<double> bare;
    {
        sim::SimHidPlatform platform;
        platform.setDefaultLatency(std::chrono::microseconds(0));
        platform.addUnit();
        usb::UsbLink link(platform);
        link.findUnits();
        bare = timed(kWarmUp, kRounds, [&] { link.exchange("R0016"); });
    }
    LocalServer local;
    LineClient line(local.rawPort());
    const auto raw = timed(kWarmUp, kRounds, [&] { line.query("FREQ?"); });
    Vxi11Client vxi11(local.corePort());
    if (vxi11.query("FREQ?") != line.query("FREQ?") + "\n") {
        std::fprintf(stderr, "the two faces answer differently\n");
        return 1;
    }
    const auto linked = timed(kWarmUp, kRounds, [&] { vxi11.query("FREQ?"); });

    const double bareP99 = percentile(bare, 0.99);
    std::printf("bare exchange R0016 (us): median %.1f p99 %.1f\n", percentile(bare, 0.5), bareP99);
    std::printf("raw socket FREQ? round trip (us): median %.1f p99 %.1f\n", percentile(raw, 0.5),
                percentile(raw, 0.99));
    std::printf("VXI-11 FREQ? round trip (us): median %.1f p99 %.1f\n", percentile(linked, 0.5),
                percentile(linked, 0.99));
    std::printf("raw socket adds at p99 (us): %.1f\n", percentile(raw, 0.99) - bareP99);
    std::printf("VXI-11 adds at p99 (us): %.1f\n", percentile(linked, 0.99) - bareP99);
    return 0;
}
