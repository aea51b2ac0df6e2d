// Figures of quor serve's web page, each printed on one line that bench/run reads, measured from
// the client side against a `quor --simulate serve` started here (two demo units, about 1 ms a
// reply, loopback only):
// - how long after a unit's change the page's status shows it, the page polling every 250 ms as
//   its script does (the change made by a raw SCPI client, its end marked by *OPC?);
// - the server's peak resident memory (VmHWM) with 16 VXI-11 links, 16 raw SCPI clients and 4
//   pages (each loaded, then polling) at once;
// - how long after a change made over SCPI its event reaches a page's event stream, beside a
//   status request's round trip in the same run;
// - the server's memory with 4 pages subscribed to the event stream and one stalled (reading
//   nothing) while a sweep of 1 ms steps runs.
//
// Usage: web_bench [SECONDS_OF_LOAD] (10 by default)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/vxi11client.h"

// Handed to posix_spawn, so the server inherits this process's environment. POSIX leaves the
// declaration to the program.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes its own copy, so sorting leaves the caller's order alone. The index is p times the count,
// rounded down and capped at the last element: 40 values give index 20 for 0.5 and 36 for 0.9,
// while 60 values at 0.99 give 59, the maximum itself. The vector must not be empty, since size()
// - 1 would wrap around.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

asio::ip::tcp::endpoint loopback(std::uint16_t port) {
    return {asio::ip::make_address("127.0.0.1"), port};
}

// quor serve in a process of its own, its ports read from what it prints.
class ServeProcess {
  public:
    explicit ServeProcess(const std::string& quor) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe, from which the ports are read; its
        // standard error is discarded.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // Port 0 lets the system pick a free port for each listener, so a run cannot collide with
        // a port in use. The real numbers are known only from what the server prints.
        std::vector<std::string> words = {
            quor,          "--simulate",      "serve",         "--listen", "127.0.0.1:0", "--vxi11",
            "127.0.0.1:0", "--no-portmapper", "--max-clients", "64",       "--http",      "0"};
        // argv points into the strings of words, so words must be complete before this loop and
        // stay alive until the spawn.
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, quor.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + quor);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end has to go: while it is open, fgets would never see
        // end of file if the server exited early, and the loop below would hang.
        close(out[1]);
        FILE* lines = fdopen(out[0], "r");
        char line[512];
        // Stops as soon as all three ports are known, because another fgets would block on a
        // server that is running and has nothing more to print. It also ends when the server
        // closes its output, which leaves a port at 0 and is reported below.
        while ((!rawPort || !vxi11Port || !webPort) && std::fgets(line, sizeof line, lines)) {
            const std::string text(line);
            if (text.starts_with("listening on ")) rawPort = portAfterLastColon(text);
            if (text.starts_with("vxi-11 on ")) {
                vxi11Port = static_cast<std::uint16_t>(
                    std::stoi(text.substr(text.rfind(':') + 1, text.find(" abort"))));
            }
            if (text.starts_with("web page on ")) webPort = portAfterLastColon(text);
        }
        // Stays open until the destructor: with the read end closed, a later print by the server
        // would hit a broken pipe.
        m_lines = lines;
        if (!rawPort || !vxi11Port || !webPort)
            throw std::runtime_error("quor serve did not start");
    }
    // Asks the server to end and waits until it has, so the next measurement does not start beside
    // a server that is still shutting down. The pipe is closed last, when nobody writes to it any
    // more.
    ~ServeProcess() {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        std::fclose(m_lines);
    }
    // A field of /proc/PID/status in kB (VmHWM: the peak resident set, VmRSS: now).
    long statusField(const std::string& name) const {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            // The colon keeps a longer field name with the same beginning from matching. stol
            // skips the blanks before the number and stops at the unit, so "VmHWM:   12345 kB"
            // gives 12345.
            if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
        }
        // The file could not be read or has no such field.
        return -1;
    }

    std::uint16_t rawPort = 0;
    std::uint16_t vxi11Port = 0;
    std::uint16_t webPort = 0;

  private:
    static std::uint16_t portAfterLastColon(const std::string& text) {
        std::string tail = text.substr(text.rfind(':') + 1);
        // stoi stops at the first character that is not a digit, so the line's newline does no
        // harm.
        return static_cast<std::uint16_t>(std::stoi(tail));
    }
    pid_t m_pid = 0;
    FILE* m_lines = nullptr;
};

// A blocking raw SCPI client: one line out, one line back. The text sent must produce an answer,
// or query() waits for a line that does not come; that is why the settings sent below end in
// *OPC?.
class LineClient {
  public:
    explicit LineClient(std::uint16_t port) : m_socket(m_io) {
        m_socket.connect(loopback(port));
        // Without Nagle's delay a short request leaves at once, which matters when its round trip
        // is timed.
        m_socket.set_option(asio::ip::tcp::no_delay(true));
    }
    std::string query(const std::string& line) {
        asio::write(m_socket, asio::buffer(line + "\n"));
        // read_until may take in more than one line. n counts up to and including the newline, so
        // the answer is the first n - 1 characters, and whatever follows stays in m_buffer for the
        // next query.
        const std::size_t n = asio::read_until(m_socket, asio::dynamic_buffer(m_buffer), '\n');
        std::string answer = m_buffer.substr(0, n - 1);
        m_buffer.erase(0, n);
        return answer;
    }

  private:
    // Declared before the socket, which is built on it and must be destroyed first.
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    std::string m_buffer;
};

// A page's requests over one kept-alive connection, as a browser sends them.
class PageClient {
  public:
    explicit PageClient(std::uint16_t port)
        : m_socket(m_io), m_host("127.0.0.1:" + std::to_string(port)) {
        m_socket.connect(loopback(port));
        m_socket.set_option(asio::ip::tcp::no_delay(true));
    }
    // Sends one request and returns the body, whatever the status code. The body must be consumed
    // to its exact length, since the next response follows on the same connection.
    std::string get(const std::string& path) {
        asio::write(m_socket, asio::buffer("GET " + path + " HTTP/1.1\r\nHost: " + m_host +
                                           "\r\nAccept: */*\r\nUser-Agent: web_bench\r\n\r\n"));
        const std::size_t head =
            asio::read_until(m_socket, asio::dynamic_buffer(m_buffer), "\r\n\r\n");
        const std::string header = m_buffer.substr(0, head);
        m_buffer.erase(0, head);
        const std::size_t at = header.find("Content-Length: ");
        // 16 is the length of "Content-Length: ". A response without that header counts as having
        // an empty body.
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(header.substr(at + 16));
        // Reading the head may already have brought in part of the body, so just the rest is
        // fetched: of 500 bytes with 200 in the buffer, 300 are read. Asking for all 500 would
        // block.
        if (m_buffer.size() < length) {
            asio::read(m_socket, asio::dynamic_buffer(m_buffer),
                       asio::transfer_exactly(length - m_buffer.size()));
        }
        std::string body = m_buffer.substr(0, length);
        m_buffer.erase(0, length);
        return body;
    }

  private:
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    std::string m_host;
    std::string m_buffer;
};

// A plain blocking VXI-11 client: one link to unit 1, write and read.
using bench::Vxi11Client;

// The frequency in a status JSON, as text ("2000000000.0"); the bench needs nothing more of it.
std::string frequencyOf(const std::string& json) {
    const std::size_t at = json.find("\"frequencyHz\":");
    // An empty result matches no expected frequency, so such an answer counts as not showing the
    // change yet.
    if (at == std::string::npos) return {};
    const std::size_t end = json.find_first_of(",}", at);
    // 14 is the length of the quoted key with its colon; the value runs to the next comma or
    // closing brace.
    return json.substr(at + 14, end - at - 14);
}

// One thread polls as a page would and records what it was told and when, while this one changes
// the frequency and looks for the first later answer that shows it. A delay is therefore what is
// left of the poll pause plus the status request itself.
void pageLatency(const ServeProcess& serve) {
    constexpr auto kPoll = 250ms;  // the page's script
    constexpr int kChanges = 40;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, std::string>> seen;  // each poll's answer
    std::thread page([&] {
        PageClient client(serve.webPort);
        client.get("/unit/1");
        while (!stop) {
            const std::string frequency = frequencyOf(client.get("/api/unit/1/status"));
            {
                // Taken after the request has finished, so the search below never waits for a
                // round trip.
                std::lock_guard lock(mutex);
                seen.emplace_back(Clock::now(), frequency);
            }
            std::this_thread::sleep_for(kPoll);
        }
    });
    LineClient scpi(serve.rawPort);
    std::mt19937 random(7);
    std::vector<double> delays;
    for (int i = 0; i < kChanges; ++i) {
        // Waits 300 to 549 ms, so changes fall at varying points of the 250 ms poll cycle. The
        // fixed seed repeats the same waits in each run.
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 250));
        const double mhz = 3000.0 + i;
        scpi.query(":FREQ " + std::to_string(static_cast<int>(mhz)) + " MHZ;*OPC?");
        const auto changed = Clock::now();
        // Has to match the JSON text exactly: 3000 MHz becomes "3000000000.0". The value differs
        // for each change, so an answer from an earlier round cannot be taken for this one.
        const std::string expected = std::to_string(static_cast<long long>(mhz * 1e6)) + ".0";
        for (;;) {
            {
                std::lock_guard lock(mutex);
                const auto shown = std::find_if(seen.begin(), seen.end(), [&](const auto& s) {
                    // Answers stamped before *OPC? returned are left out, even if they already
                    // show the new value; the next poll then counts.
                    return s.first > changed && s.second == expected;
                });
                if (shown != seen.end()) {
                    delays.push_back(milliseconds(shown->first - changed));
                    break;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    stop = true;
    page.join();
    std::printf(
        "web page shows a unit's change after (ms): %.1f median, %.1f p90, %.1f max "
        "(%d changes, page polling every %lld ms)\n",
        percentile(delays, 0.5), percentile(delays, 0.9),
        *std::max_element(delays.begin(), delays.end()), kChanges,
        static_cast<long long>(kPoll.count()));
}

// Runs 36 clients against one server for the given time. VmHWM is a high-water mark that does not
// fall back, so the figure needs a server that has done nothing else before.
void peakMemory(const ServeProcess& serve, std::chrono::seconds load) {
    const long idle = serve.statusField("VmHWM");
    std::atomic<bool> stop{false};
    std::atomic<long> queries{0};
    std::atomic<long> failures{0};
    std::vector<std::thread> clients;
    auto keepGoing = [&](auto body) {
        // The body is copied into the thread, because the lambda passed in is a temporary that is
        // gone once keepGoing returns. What the thread shares by reference outlives it, thanks to
        // the joins below.
        clients.emplace_back([&, body] {
            try {
                body();
            } catch (const std::exception& e) {
                // An exception leaving a thread would end the whole program. Here it ends one
                // client: all failures are counted, the first one is also printed.
                if (++failures == 1)
                    std::fprintf(stderr, "web_bench: a client failed: %s\n", e.what());
            }
        });
    };
    for (int i = 0; i < 16; ++i) {
        keepGoing([&] {
            Vxi11Client link(serve.vxi11Port);
            while (!stop) {
                link.query("FREQ?;:OUTP?");
                ++queries;
                std::this_thread::sleep_for(5ms);
            }
        });
        keepGoing([&] {
            LineClient raw(serve.rawPort);
            while (!stop) {
                raw.query(":INST:NSEL 2;:FREQ?;:DIAG:TEMP?");
                ++queries;
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    for (int i = 0; i < 4; ++i) {
        // i is captured by value, since the loop changes it while the threads run. Pages 0 and 2
        // watch unit 1, pages 1 and 3 watch unit 2.
        keepGoing([&, i] {
            PageClient page(serve.webPort);
            const std::string unit = "/unit/" + std::to_string(i % 2 + 1);
            for (const char* path : {"/", "/style.css", "/page.js"}) page.get(path);
            page.get(unit);
            while (!stop) {
                page.get("/api" + unit + "/status");
                ++queries;
                std::this_thread::sleep_for(250ms);
            }
        });
    }
    std::this_thread::sleep_for(load);
    // Read before stop is set, while the clients are still connected and asking.
    const long busy = serve.statusField("VmRSS");
    stop = true;
    for (auto& client : clients) client.join();
    const long peak = serve.statusField("VmHWM");
    std::printf(
        "server peak memory with 16 VXI-11 links, 16 raw clients and 4 pages (MB): %.1f "
        "peak, %.1f under load, %.1f idle before (%ld answers in %lld s, %ld clients "
        "failed)\n",
        static_cast<double>(peak) / 1024.0, static_cast<double>(busy) / 1024.0,
        static_cast<double>(idle) / 1024.0, queries.load(), static_cast<long long>(load.count()),
        failures.load());
}

// A page's event stream (/api/events), read on a thread of its own: each change event's kind,
// value and arrival time. A stalled one sends its request and never reads.
class StreamClient {
  public:
    struct Seen {
        Clock::time_point at;
        std::string kind;
        double value = 0.0;
    };

    StreamClient(std::uint16_t port, bool stalled) : m_socket(m_io) {
        // The small receive buffer is set before connecting, so it limits the TCP window from the
        // start, and that needs the socket opened by hand. It fills soon, and the rest of the
        // stream has to wait on the server's side.
        if (stalled) {
            m_socket.open(asio::ip::tcp::v4());
            m_socket.set_option(asio::socket_base::receive_buffer_size(4096));
        }
        m_socket.connect(loopback(port));
        asio::write(m_socket,
                    asio::buffer("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(port) + "\r\nAccept: text/event-stream\r\n\r\n"));
        // Started in the constructor's body, when m_mutex and m_seen, declared after the thread,
        // already exist.
        if (!stalled) m_reader = std::thread([this] { read(); });
    }
    // The shutdown makes a blocked read return with an error, which ends the reader; without it
    // the join would wait as long as the server keeps the stream open. The error code overload
    // keeps a connection that is already gone from throwing out of a destructor.
    ~StreamClient() {
        asio::error_code ignored;
        m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        if (m_reader.joinable()) m_reader.join();
    }
    // The first change event of `kind` with `value` that arrived after `after`.
    std::optional<Clock::time_point> arrival(const std::string& kind, double value,
                                             Clock::time_point after) {
        std::lock_guard lock(m_mutex);
        for (const auto& seen : m_seen) {
            // Exact comparison of doubles works here because the values waited for are whole
            // numbers of MHz.
            if (seen.at >= after && seen.kind == kind && seen.value == value) return seen.at;
        }
        return std::nullopt;
    }
    void forget() {
        std::lock_guard lock(m_mutex);
        m_seen.clear();
    }

  private:
    void read() {
        std::string buffer;
        for (;;) {
            asio::error_code ec;
            // Events end in an empty line. The response head ends in CRLF CRLF, which contains no
            // "\n\n", so it arrives in one block with the first event, and that block fails the
            // prefix test below.
            const std::size_t end =
                asio::read_until(m_socket, asio::dynamic_buffer(buffer), "\n\n", ec);
            if (ec) return;
            // Stamped before parsing and before waiting for the lock, so neither adds to the
            // delay.
            const auto at = Clock::now();
            const std::string block = buffer.substr(0, end);
            buffer.erase(0, end);
            const std::size_t kind = block.find("\"kind\":\"");
            const std::size_t value = block.find("\"value\":");
            if (block.rfind("event: change", 0) != 0 || kind == std::string::npos ||
                value == std::string::npos)
                continue;
            Seen seen;
            seen.at = at;
            // Both keys, with their punctuation, are 8 characters long. The kind runs to its
            // closing quote, and atof stops by itself after the number.
            seen.kind = block.substr(kind + 8, block.find('"', kind + 8) - kind - 8);
            seen.value = std::atof(block.c_str() + value + 8);
            std::lock_guard lock(m_mutex);
            m_seen.push_back(std::move(seen));
        }
    }

    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    std::thread m_reader;
    std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

// Looks every 100 microseconds for a matching event, or gives up after `longest`. The time
// returned is the reader thread's stamp, so the pause between looks does not enter the measured
// delay.
std::optional<Clock::time_point> waitFor(StreamClient& stream, const std::string& kind,
                                         double value, Clock::time_point after,
                                         Clock::duration longest) {
    const auto until = Clock::now() + longest;
    while (Clock::now() < until) {
        if (auto at = stream.arrival(kind, value, after)) return at;
        std::this_thread::sleep_for(100us);
    }
    return std::nullopt;
}

// Delays here run from before the command is sent, so they include the SCPI exchange, unlike those
// of pageLatency, which start when *OPC? has answered. An event that does not arrive in time is
// left out of the figures and shows in the printed count.
void eventLatency(const ServeProcess& serve) {
    constexpr int kChanges = 60;
    StreamClient stream(serve.webPort, false);
    PageClient page(serve.webPort);
    LineClient scpi(serve.rawPort);
    scpi.query(":SWE:DWEL 0.001;:FREQ:MODE SWE;*OPC?");
    std::this_thread::sleep_for(300ms);  // the stream's first status events
    std::vector<double> stepDelays;
    std::vector<double> frequencyDelays;
    std::vector<double> statusTrips;
    for (int i = 0; i < kChanges; ++i) {
        stream.forget();
        // A sweep of one point: its step is the change, made by a SCPI client.
        const double mhz = 3000.0 + i;
        const std::string at = std::to_string(static_cast<int>(mhz)) + " MHZ";
        const auto sent = Clock::now();
        scpi.query(":FREQ:STAR " + at + ";STOP " + at + ";:INIT;*OPC?");
        if (const auto shown = waitFor(stream, "sweepStep", mhz, sent, 2s))
            stepDelays.push_back(milliseconds(*shown - sent));
        // A frequency set the same way, where the unit's service publishes it.
        const auto set = Clock::now();
        // 100 MHz above the sweep point, so the frequency really changes and the two ranges, 3000
        // to 3059 and 3100 to 3159, never share a value.
        scpi.query(":FREQ " + std::to_string(static_cast<int>(mhz) + 100) + " MHZ;*OPC?");
        // The short limit bounds the cost if these events do not come: 60 rounds of 200 ms add 12
        // s, where 2 s each would add two minutes.
        if (const auto shown = waitFor(stream, "frequency", mhz + 100, set, 200ms))
            frequencyDelays.push_back(milliseconds(*shown - set));
        const auto asked = Clock::now();
        page.get("/api/unit/1/status");
        statusTrips.push_back(milliseconds(Clock::now() - asked));
        // Pauses of 20 to 50 ms in steps of 5, so the rounds do not keep a fixed rhythm: i = 8
        // gives 25 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + i % 7 * 5));
    }
    const auto line = [](const char* what, std::vector<double> values) {
        // percentile and max_element both need at least one value.
        if (values.empty()) {
            std::printf("%s: none arrived\n", what);
            return;
        }
        std::printf("%s (ms): %.2f median, %.2f p99, %.2f max (%zu)\n", what,
                    percentile(values, 0.5), percentile(values, 0.99),
                    *std::max_element(values.begin(), values.end()), values.size());
    };
    line("web event stream: a sweep step over SCPI to its event", stepDelays);
    line("web event stream: FREQ over SCPI to its frequency event", frequencyDelays);
    line("web page: a status request's round trip in the same run", statusTrips);
}

void streamMemory(const ServeProcess& serve, std::chrono::seconds load) {
    const long idle = serve.statusField("VmRSS");
    LineClient scpi(serve.rawPort);
    // Held by pointer because a StreamClient cannot move: it owns a mutex, and its reader thread
    // keeps its address.
    std::vector<std::unique_ptr<StreamClient>> streams;
    for (int i = 0; i < 4; ++i)
        streams.push_back(std::make_unique<StreamClient>(serve.webPort, false));
    streams.push_back(std::make_unique<StreamClient>(serve.webPort, true));
    // About a thousand points of 1 ms make a pass of roughly a second, repeated until stopped, so
    // step events keep coming for the whole load time.
    scpi.query(
        ":FREQ:STAR 2GHZ;STOP 3GHZ;STEP 1MHZ;:SWE:DWEL 0.001;:FREQ:MODE SWE;:INIT:CONT ON;*OPC?");
    std::this_thread::sleep_for(load);
    // Read with the sweep still running and the stalled stream still connected.
    const long busy = serve.statusField("VmRSS");
    scpi.query(":INIT:CONT OFF;:ABOR;*OPC?");
    const long peak = serve.statusField("VmHWM");
    std::printf(
        "server memory with 4 pages on the event stream and 1 stalled, a 1 ms sweep running "
        "(MB): %.1f peak, %.1f after %lld s, %.1f before\n",
        static_cast<double>(peak) / 1024.0, static_cast<double>(busy) / 1024.0,
        static_cast<long long>(load.count()), static_cast<double>(idle) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::chrono::seconds load(argc > 1 ? std::stoi(argv[1]) : 10);
    try {
        {
            // A fresh server for each measurement, stopped at the end of its block: peak memory
            // cannot be reset by a later phase, and settings such as the sweep mode would carry
            // over.
            ServeProcess serve(QUOR_PROGRAM);
            pageLatency(serve);
        }
        {
            ServeProcess serve(QUOR_PROGRAM);
            peakMemory(serve, load);
        }
        {
            ServeProcess serve(QUOR_PROGRAM);
            eventLatency(serve);
        }
        ServeProcess serve(QUOR_PROGRAM);
        streamMemory(serve, load);
    } catch (const std::exception& e) {
        // By now unwinding has already stopped the running server, so a failed measurement leaves
        // with status 1 and the later ones are not run.
        std::fprintf(stderr, "web_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
