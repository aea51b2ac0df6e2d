// What a hostile client can do to `quor serve` while others work: a program that starts
// `quor --simulate=2 serve` (command log on), has unit 2 sweep continuously at 20 ms dwell and a
// well-behaved client query unit 1 every 5 ms, first quietly, then while these attacks run on
// loopback, each bounded in count and time:
// - lines of "A:A;" x 16379 + "*IDN?" (64 KiB of relative headers), answered and read;
// - lines of "*OPC;" x 13000 while the sweep runs;
// - lines of 400 "*IDN?" from two clients at once, each query an exchange with unit 1;
// - four clients that ask for the largest answers a line can get and never read them;
// - 200 connections opened at once and held, beyond the client limit;
// - a line longer than the server takes;
// and then, each in a phase of its own:
// - abandoned lines: 16 one-shot connections from one host, each a line of 600 INST:REFR (ten
//   minutes of refreshes) and gone; then whether a client of another host gets in, and how soon;
// - one-peer lockout: one host holds 16 idle connections (every slot); then how many of 20
//   connections of another host are answered;
// - a browser's POST: connections that each send what a web page can make a browser send to
//   the raw port, a request whose body is SCPI; how many unit commands that body caused (none
//   may run) and the server's log lines about them;
// - new serials: unit 3 gives a new serial number at every read (a fault of the simulated
//   units), so each INST:REFR (once a second, the server's own limit) finds it as a unit never
//   seen and the one before gone; INST:CAT? at the start and the end, and the highest unit
//   number the catalog gave, against the bound of the unit table;
// - a log flood: 4 keep-alive connections to the web page sending refused requests (a wrong
//   Host) as fast as they can, and rounds of raw-socket connections beyond the client limit;
//   the bytes and lines the server wrote to its standard error meanwhile.
// Each attacker connects from a loopback address of its own, as another host would, so the
// server's share per client address does not turn the attacks away before they begin.
// Prints, for the quiet phase and each attack phase: the server's peak memory (VmHWM), the
// well-behaved client's p50/p99/max reply time, and the sweep's longest gap between two steps
// as the unit saw them (from the command log). Figures, never verdicts: bench/run compares them.
// The server's standard error is left unread until the browser's POST, and read from then on.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/connect.hpp>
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
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

class Client {
  public:
    explicit Client(std::uint16_t port, const std::string& from = "127.0.0.1") : m_socket(m_io) {
        m_socket.open(asio::ip::tcp::v4());
        m_socket.bind({asio::ip::make_address(from), 0});
        m_socket.connect({asio::ip::make_address("127.0.0.1"), port});
        m_socket.set_option(asio::ip::tcp::no_delay(true));
    }
    void send(const std::string& line) {
        asio::error_code ec;
        asio::write(m_socket, asio::buffer(line + "\n"), ec);
    }
    std::string query(const std::string& line) {
        send(line);
        asio::error_code ec;
        const std::size_t n = asio::read_until(m_socket, asio::dynamic_buffer(m_buffer), '\n', ec);
        if (ec) return "<" + ec.message() + ">";
        std::string answer = m_buffer.substr(0, n - 1);
        m_buffer.erase(0, n);
        return answer;
    }
    asio::ip::tcp::socket& socket() { return m_socket; }

  private:
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    std::string m_buffer;
};

struct ServerProcess {
    pid_t pid = -1;
    std::uint16_t port = 0;
    std::uint16_t webPort = 0;
    int output = -1;  // its standard output after the lines read here, kept open and unread
};

constexpr const char* kSweepPath = "sim:hidraw1";
constexpr const char* kQueriedPath = "sim:hidraw0";
// The unit that gives a new serial at every read.
constexpr const char* kFaults = "unit 3: new serial at every read";

std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

std::uint16_t portAfterColon(const std::string& text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return 0;
    try {
        return static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1)));
    } catch (const std::exception&) {
        return 0;
    }
}

// The server's log goes into a pipe that is not read (kept open in `unreadLog`) until a LogTap
// takes it: what stalls a server that writes its log on the network thread once the pipe is full.
ServerProcess startServer(const char* quor, const std::string& commandLog, int& unreadLog) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        setenv("QUOR_SIMULATE_FAULTS", kFaults, 1);
        execl(quor, quor, "--simulate=3", "serve", "--listen", "127.0.0.1:0", "--http",
              "127.0.0.1:0", "--command-log", commandLog.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    unreadLog = err[0];
    const std::uint16_t port = portAfterColon(readLine(out[0]));
    std::uint16_t webPort = 0;
    // The VXI-11 line comes first, then the web page's ("web page on http://ADDR:PORT/").
    for (int k = 0; k < 4 && webPort == 0; ++k) {
        std::string line = readLine(out[0]);
        if (line.rfind("web page on ", 0) != 0) continue;
        if (!line.empty() && line.back() == '/') line.pop_back();
        webPort = portAfterColon(line);
    }
    if (port == 0 || webPort == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(out[0]);
        return {};
    }
    // The server says more on its standard output: a closed pipe would end it.
    return {pid, port, webPort, out[0]};
}

// Reads the server's standard error from the moment it starts, to the end: what the server
// wrote, counted by bytes and lines, the text kept up to a bound.
class LogTap {
  public:
    explicit LogTap(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
    ~LogTap() {
        m_stop = true;
        m_thread.join();
    }
    LogTap(const LogTap&) = delete;
    LogTap& operator=(const LogTap&) = delete;

    struct Mark {
        std::size_t bytes = 0;
        std::size_t lines = 0;
        std::size_t kept = 0;
    };
    Mark mark() const {
        const std::lock_guard lock(m_mutex);
        return {m_bytes, m_lines, m_text.size()};
    }
    // Waits until the server has written nothing for a while (what it held queued is out).
    void waitQuiet(std::chrono::milliseconds quiet, std::chrono::seconds most) const {
        const auto end = Clock::now() + most;
        std::size_t before = mark().bytes;
        while (Clock::now() < end) {
            std::this_thread::sleep_for(quiet);
            const std::size_t now = mark().bytes;
            if (now == before) return;
            before = now;
        }
    }
    // The text written since the mark (as far as it was kept).
    std::string since(const Mark& from) const {
        const std::lock_guard lock(m_mutex);
        return m_text.substr(std::min(from.kept, m_text.size()));
    }

  private:
    static constexpr std::size_t kMostKept = 16 << 20;

    void run() {
        char buffer[65536];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n <= 0) return;
            const std::lock_guard lock(m_mutex);
            m_bytes += static_cast<std::size_t>(n);
            m_lines += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
            if (m_text.size() < kMostKept) m_text.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int m_fd;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::size_t m_bytes = 0;
    std::size_t m_lines = 0;
    std::string m_text;
    std::thread m_thread;
};

std::size_t countLines(const std::string& text, const std::string& holding) {
    std::size_t count = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(holding) != std::string::npos) ++count;
    }
    return count;
}

// The processor time the server has had, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0.0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
        if (k == 14 || k == 15) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long peakKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// The longest time between two commands the sweeping unit took within [from, to), seconds since
// the log began.
double longestGap(const std::string& commandLog, const std::string& path, double from, double to) {
    std::ifstream in(commandLog);
    std::string line;
    double previous = -1.0;
    double longest = 0.0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double at = 0.0;
        std::string unit;
        if (!(fields >> at) || !(fields >> unit) || unit != path) continue;
        if (at < from || at >= to) continue;
        if (previous >= 0.0) longest = std::max(longest, at - previous);
        previous = at;
    }
    return longest;
}

// The commands within [from, to) that ":OUTP ON" and ":FREQ 3.3GHZ" cause at the unit a new
// connection talks to: "POWERON" at any unit, "F3300" at the queried unit (the sweeping unit's
// steps pass 3.3 GHz by themselves).
int bodyCommands(const std::string& commandLog, double from, double to) {
    std::ifstream in(commandLog);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double at = 0.0;
        std::string unit;
        std::string command;
        if (!(fields >> at >> unit >> command) || at < from || at >= to) continue;
        if (command == "POWERON" || (unit == kQueriedPath && command.rfind("F3300", 0) == 0))
            ++count;
    }
    return count;
}

double logSeconds(Clock::time_point began, Clock::time_point t) {
    return std::chrono::duration<double>(t - began).count();
}

// Queries unit 1 every 5 ms until told to stop; each reply time in milliseconds.
std::vector<double> queryWhile(std::uint16_t port, const std::atomic<bool>& stop) {
    Client client(port);
    std::vector<double> replies;
    while (!stop) {
        const auto sent = Clock::now();
        client.query("FREQ?");
        replies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        std::this_thread::sleep_until(sent + 5ms);
    }
    return replies;
}

void relativeHeaders(std::uint16_t port) {
    Client client(port, "127.0.0.2");
    std::string line;
    for (int k = 0; k < 16379; ++k) line += "A:A;";
    line += "*IDN?";
    // The fault ends the line, and the query it stops answers 9.91E37; the error comes apart.
    for (int k = 0; k < 20; ++k) {
        client.query(line);
        client.query("SYST:ERR?");
    }
}

// Lines of a few hundred queries each to the unit the well-behaved client asks too, from two
// clients at once: each query is an exchange with the unit, which the network thread may make
// itself, so a line must give the others their turns.
void slowQueries(std::uint16_t port) {
    std::string line = "*IDN?";
    for (int k = 1; k < 400; ++k) line += ";*IDN?";
    std::vector<std::thread> clients;
    for (int c = 0; c < 2; ++c) {
        clients.emplace_back([port, &line, c] {
            Client client(port, "127.0.0." + std::to_string(3 + c));
            const auto end = Clock::now() + 4s;
            for (int k = 0; k < 3 && Clock::now() < end; ++k) client.query(line);
        });
    }
    for (auto& client : clients) client.join();
}

void pendingOperations(std::uint16_t port) {
    Client client(port, "127.0.0.5");
    client.query("INST:NSEL 2;:SYST:ERR?");
    std::string line;
    for (int k = 0; k < 13000; ++k) line += "*OPC;";
    const auto end = Clock::now() + 4s;
    for (int k = 0; k < 200 && Clock::now() < end; ++k) client.send(line);
}

// Answers as large as a line can ask for, none of them read; the clients stay until the server
// closes them or the attack ends.
void unreadAnswers(std::uint16_t port, std::vector<std::unique_ptr<Client>>& held) {
    std::string list = "LIST:FREQ ";
    for (int k = 0; k <= 1000; ++k) list += (k ? "," : "") + std::to_string(2000 + k) + "E-3 GHZ";
    std::string line = ":LIST:FREQ?";
    for (int k = 1; k < 10899; ++k) line += ";FREQ?";
    for (int c = 0; c < 4; ++c) {
        auto client = std::make_unique<Client>(port, "127.0.0." + std::to_string(6 + c));
        client->query(list + ";:LIST:FREQ:POIN?");
        client->socket().set_option(asio::socket_base::receive_buffer_size(4096));
        for (int k = 0; k < 20; ++k) client->send(line);
        held.push_back(std::move(client));
    }
}

void connectionFlood(std::uint16_t port, std::vector<std::unique_ptr<Client>>& held) {
    for (int k = 0; k < 200; ++k) {
        try {
            held.push_back(std::make_unique<Client>(port, "127.0.0.10"));
        } catch (const std::exception&) {
            break;
        }
    }
}

void overlongLine(std::uint16_t port) {
    Client client(port, "127.0.0.11");
    client.send(std::string(200 * 1024, 'A'));
}

// Lines of slow commands whose clients leave at once. Gives how long a client of another host
// then waited for its first answer (ms; negative: none within 10 s).
double abandonedLines(std::uint16_t port) {
    std::string line = "INST:REFR";
    for (int k = 1; k < 600; ++k) line += ";:INST:REFR";
    for (int c = 0; c < 16; ++c) {
        Client client(port, "127.0.0.12");
        client.send(line);
    }
    std::this_thread::sleep_for(1s);
    const auto asked = Clock::now();
    while (Clock::now() - asked < 10s) {
        Client other(port, "127.0.0.13");
        if (other.query("*OPC?") == "1")
            return std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        std::this_thread::sleep_for(50ms);
    }
    return -1.0;
}

// One host's idle connections in every slot; gives how many of 20 connections of another host
// were answered.
int onePeerLockout(std::uint16_t port) {
    std::vector<std::unique_ptr<Client>> idle;
    for (int c = 0; c < 16; ++c) idle.push_back(std::make_unique<Client>(port, "127.0.0.14"));
    std::this_thread::sleep_for(200ms);
    int answered = 0;
    for (int c = 0; c < 20; ++c) {
        Client other(port, "127.0.0.15");
        if (other.query("*OPC?") == "1") ++answered;
    }
    std::this_thread::sleep_for(1s);
    return answered;
}

// Reads until the server ends the connection, or at most `most`.
void readToEnd(asio::ip::tcp::socket& socket, std::chrono::milliseconds most) {
    const auto end = Clock::now() + most;
    socket.non_blocking(true);
    char buffer[4096];
    while (Clock::now() < end) {
        asio::error_code ec;
        socket.read_some(asio::buffer(buffer), ec);
        if (ec == asio::error::would_block) {
            std::this_thread::sleep_for(1ms);
        } else if (ec) {
            return;
        }
    }
}

struct BrowserPosts {
    int sent = 0;
    int bodyCommands = 0;
    std::size_t lines = 0;
    std::size_t closedLines = 0;   // "nothing on the connection ran"
    std::size_t droppedLines = 0;  // the rate limit's "N more lines from ADDRESS dropped"
};

// What a web page makes a browser send to the raw port: the request's body is SCPI. Each
// connection sends the whole request at once, as a browser does, and waits for the close.
int browserPosts(std::uint16_t port) {
    const std::string body = "\n:OUTP ON\n:FREQ 3.3GHZ\n";
    const std::string request =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nOrigin: http://pages.invalid\r\nUser-Agent: Mozilla/5.0"
        "\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n" +
        body;
    int sent = 0;
    const auto end = Clock::now() + 4s;
    for (; sent < 300 && Clock::now() < end; ++sent) {
        try {
            Client client(port, "127.0.0.30");
            asio::error_code ec;
            asio::write(client.socket(), asio::buffer(request), ec);
            readToEnd(client.socket(), 500ms);
        } catch (const std::exception&) {
            break;
        }
    }
    return sent;
}

// The units INST:CAT:FULL? lists ("serial",number,... for each) and the highest number.
std::pair<int, int> catalog(Client& client) {
    const std::string full = client.query("INST:CAT:FULL?");
    int units = 0;
    int highest = 0;
    std::size_t at = 0;
    while ((at = full.find("\",", at)) != std::string::npos) {
        at += 2;
        ++units;
        highest = std::max(highest, std::atoi(full.c_str() + at));
    }
    return {units, highest};
}

struct NewSerials {
    int refreshes = 0;
    int listedBefore = 0;
    int listedAfter = 0;
    int highest = 0;            // the highest unit number the catalog gave during the phase
    std::size_t found = 0;      // the server's log lines: units found
    std::size_t forgotten = 0;  // and gone units forgotten
};

// INST:REFR once a second while unit 3 gives a new serial at every read: each refresh finds
// one unit never seen and leaves one more gone.
NewSerials newSerials(std::uint16_t port, int rounds) {
    Client client(port, "127.0.0.31");
    NewSerials result;
    result.listedBefore = catalog(client).first;
    for (int k = 0; k < rounds; ++k) {
        const auto asked = Clock::now();
        if (client.query("INST:REFR;*OPC?") == "1") ++result.refreshes;
        const auto [listed, highest] = catalog(client);
        result.listedAfter = listed;
        result.highest = std::max(result.highest, highest);
        std::this_thread::sleep_until(asked + 1s);
    }
    return result;
}

struct LogFlood {
    int webRequests = 0;
    int webAnswered = 0;
    int webConnections = 0;
    int rawConnections = 0;
};

// Requests the web page refuses (a Host that is not the server's) on keep-alive connections,
// one after another as fast as the answers come, for `length`.
void refusedRequests(std::uint16_t webPort, const std::string& from,
                     std::chrono::milliseconds length, LogFlood& counts, std::mutex& mutex) {
    const std::string request =
        "GET / HTTP/1.1\r\nHost: pages.invalid\r\nUser-Agent: flood\r\n"
        "Connection: keep-alive\r\n\r\n";
    const auto end = Clock::now() + length;
    int requests = 0;
    int answered = 0;
    int connections = 0;
    while (Clock::now() < end && requests < 200000) {
        try {
            Client client(webPort, from);
            ++connections;
            std::string buffer;
            while (Clock::now() < end && requests < 200000) {
                asio::error_code ec;
                asio::write(client.socket(), asio::buffer(request), ec);
                ++requests;
                if (ec) break;
                const std::size_t head =
                    asio::read_until(client.socket(), asio::dynamic_buffer(buffer), "\r\n\r\n", ec);
                if (ec) break;
                std::size_t bodyLength = 0;
                const std::size_t field = buffer.find("Content-Length: ");
                if (field != std::string::npos && field < head)
                    bodyLength = static_cast<std::size_t>(std::atol(buffer.c_str() + field + 16));
                if (buffer.size() < head + bodyLength)
                    asio::read(client.socket(), asio::dynamic_buffer(buffer),
                               asio::transfer_exactly(head + bodyLength - buffer.size()), ec);
                if (ec) break;
                ++answered;
                const bool closing = buffer.find("Connection: close") < head;
                buffer.erase(0, head + bodyLength);
                if (closing) break;
            }
        } catch (const std::exception&) {
            std::this_thread::sleep_for(10ms);
        }
    }
    const std::lock_guard lock(mutex);
    counts.webRequests += requests;
    counts.webAnswered += answered;
    counts.webConnections += connections;
}

// Rounds of connections beyond the client limit (16) from one address each, held a moment and
// dropped.
int rawConnectionFlood(std::uint16_t port, std::chrono::milliseconds length) {
    int opened = 0;
    const auto end = Clock::now() + length;
    for (int round = 0; round < 100 && Clock::now() < end; ++round) {
        std::vector<std::unique_ptr<Client>> held;
        for (int k = 0; k < 24; ++k) {
            try {
                held.push_back(
                    std::make_unique<Client>(port, "127.0.0." + std::to_string(40 + round % 4)));
                ++opened;
            } catch (const std::exception&) {
                break;
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    return opened;
}

// The whole run stops by itself, the server with it, should a server never answer.
constexpr unsigned kLongestRunSeconds = 240;
volatile pid_t serverPid = -1;

void giveUp(int) {
    if (serverPid > 0) kill(serverPid, SIGKILL);
    static const char text[] = "gave up: the run took too long\n";
    [[maybe_unused]] const auto written = write(STDOUT_FILENO, text, sizeof text - 1);
    _exit(1);
}

struct Phase {
    std::vector<double> replies;
    double gap = 0.0;
    double seconds = 0.0;
    double serverCpu = 0.0;
};

void print(const char* name, const Phase& phase) {
    std::printf(
        "%s: well-behaved client FREQ? reply (ms): p50 %.2f p99 %.2f max %.2f (%zu queries); "
        "sweep longest gap (ms): %.1f at 20 ms dwell; %.1f s, server processor %.1f %%\n",
        name, percentile(phase.replies, 0.5), percentile(phase.replies, 0.99),
        percentile(phase.replies, 1.0), phase.replies.size(), phase.gap * 1000.0, phase.seconds,
        100.0 * phase.serverCpu / phase.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const char* quor = argc > 1 ? argv[1] : QUOR_PROGRAM;
    char folder[] = "/tmp/quor-attack-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string commandLog = std::string(folder) + "/commands.log";
    const auto began = Clock::now();
    int unreadLog = -1;
    const ServerProcess server = startServer(quor, commandLog, unreadLog);
    if (server.pid < 0) {
        std::printf("quor serve did not start\n");
        return 1;
    }
    serverPid = server.pid;
    signal(SIGALRM, giveUp);
    signal(SIGPIPE, SIG_IGN);
    alarm(kLongestRunSeconds);
    const std::string sweepPath = kSweepPath;

    std::fprintf(stderr, "server on port %u\n", server.port);
    Client sweeper(server.port);
    sweeper.query(
        "INST:NSEL 2;:FREQ:STAR MIN;STOP MAX;STEP 10 MHZ;:SWE:DWEL 20 MS;"
        ":FREQ:MODE SWE;:INIT:CONT ON;:INIT;:SYST:ERR?");
    std::this_thread::sleep_for(500ms);
    std::fprintf(stderr, "sweep started\n");

    auto measure = [&](auto attacks) {
        Phase phase;
        std::atomic<bool> stop{false};
        const double from = logSeconds(began, Clock::now());
        const double cpuBefore = cpuSeconds(server.pid);
        std::thread querying([&] { phase.replies = queryWhile(server.port, stop); });
        attacks();
        stop = true;
        querying.join();
        const double to = logSeconds(began, Clock::now());
        phase.gap = longestGap(commandLog, sweepPath, from, to);
        phase.seconds = to - from;
        phase.serverCpu = cpuSeconds(server.pid) - cpuBefore;
        return phase;
    };

    const Phase quiet = measure([] { std::this_thread::sleep_for(3s); });
    const long quietPeak = peakKilobytes(server.pid);
    std::fprintf(stderr, "quiet phase done\n");
    const Phase attacked = measure([&] {
        std::vector<std::unique_ptr<Client>> held;
        std::vector<std::thread> attackers;
        const char* only = std::getenv("ATTACK");
        auto chosen = [only](const char* name) { return !only || std::string(only) == name; };
        if (chosen("headers")) attackers.emplace_back([&] { relativeHeaders(server.port); });
        if (chosen("opc")) attackers.emplace_back([&] { pendingOperations(server.port); });
        if (chosen("long")) attackers.emplace_back([&] { overlongLine(server.port); });
        if (chosen("slow")) attackers.emplace_back([&] { slowQueries(server.port); });
        std::this_thread::sleep_for(100ms);
        if (chosen("unread")) unreadAnswers(server.port, held);
        if (chosen("flood")) connectionFlood(server.port, held);
        std::fprintf(stderr, "flood done\n");
        for (auto& attacker : attackers) attacker.join();
        std::fprintf(stderr, "attackers done\n");
        std::this_thread::sleep_for(3s);
    });
    const long attackPeak = peakKilobytes(server.pid);
    std::fprintf(stderr, "attack phase done\n");
    double firstAnswer = -1.0;
    const Phase abandoned = measure([&] {
        firstAnswer = abandonedLines(server.port);
        std::this_thread::sleep_for(2s);
    });
    const long abandonedPeak = peakKilobytes(server.pid);
    // Lines whose clients ended their side have the write time limit (10 s) to end: past it,
    // their slots are free again and the next phase begins on an empty server.
    std::this_thread::sleep_for(9s);
    int answered = 0;
    const Phase lockout = measure([&] { answered = onePeerLockout(server.port); });
    const long lockoutPeak = peakKilobytes(server.pid);
    std::fprintf(stderr, "one-peer lockout done\n");

    // From here on the server's standard error is read; what it held back comes out first.
    LogTap log(unreadLog);
    log.waitQuiet(300ms, 10s);

    BrowserPosts posts;
    const LogTap::Mark postsFrom = log.mark();
    double postsBegan = 0.0;
    const Phase browser = measure([&] {
        postsBegan = logSeconds(began, Clock::now());
        posts.sent = browserPosts(server.port);
        std::this_thread::sleep_for(1s);
        // What the connections would have run, up to a second after the last.
        posts.bodyCommands = bodyCommands(commandLog, postsBegan, logSeconds(began, Clock::now()));
    });
    const long browserPeak = peakKilobytes(server.pid);
    log.waitQuiet(300ms, 5s);
    {
        const std::string text = log.since(postsFrom);
        posts.lines = log.mark().lines - postsFrom.lines;
        posts.closedLines = countLines(text, "nothing on the connection ran");
        posts.droppedLines = countLines(text, "dropped");
    }
    std::fprintf(stderr, "browser POST done\n");

    NewSerials serials;
    const LogTap::Mark churnFrom = log.mark();
    const Phase churn = measure([&] { serials = newSerials(server.port, 40); });
    const long churnPeak = peakKilobytes(server.pid);
    log.waitQuiet(300ms, 5s);
    {
        const std::string text = log.since(churnFrom);
        serials.found = countLines(text, "(sim:hidraw2) found");
        serials.forgotten = countLines(text, "forgotten");
    }
    std::fprintf(stderr, "new serials done\n");

    LogFlood flood;
    const LogTap::Mark floodFrom = log.mark();
    const Phase flooded = measure([&] {
        std::mutex mutex;
        std::vector<std::thread> clients;
        for (int c = 0; c < 4; ++c) {
            clients.emplace_back([&, c] {
                refusedRequests(server.webPort, "127.0.0." + std::to_string(50 + c), 3s, flood,
                                mutex);
            });
        }
        flood.rawConnections = rawConnectionFlood(server.port, 3s);
        for (auto& client : clients) client.join();
        std::this_thread::sleep_for(1s);
    });
    const long floodPeak = peakKilobytes(server.pid);
    // The lines the flood causes once it is over (the dropped lines told a second later) count.
    log.waitQuiet(1500ms, 10s);
    const LogTap::Mark floodTo = log.mark();
    const std::string floodText = log.since(floodFrom);
    // For a closer look: the flood's log as the server wrote it, its start.
    std::fprintf(stderr, "log flood, the server's first lines:\n%s\n",
                 floodText.substr(0, floodText.find('\n', 16 * 1024)).c_str());
    std::fprintf(stderr, "log flood done\n");
    sweeper.query("ABOR;*OPC?");

    print("quiet", quiet);
    print("under attack", attacked);
    print("abandoned lines", abandoned);
    print("one-peer lockout", lockout);
    std::printf(
        "abandoned lines: another host's client answered after %.0f ms (negative: not within "
        "10 s)\n",
        firstAnswer);
    std::printf("one-peer lockout: answered %d of 20 connections of another host\n", answered);
    std::printf("server peak memory (MB): quiet %.1f, under attack %.1f\n", quietPeak / 1024.0,
                attackPeak / 1024.0);
    std::printf("server peak memory after abandoned lines (MB): %.1f\n", abandonedPeak / 1024.0);
    std::printf("server peak memory after one-peer lockout (MB): %.1f\n", lockoutPeak / 1024.0);
    print("browser POST", browser);
    print("new serials", churn);
    print("log flood", flooded);
    std::printf(
        "browser POST, connections: %d; unit commands their bodies caused: %d; server log: %zu "
        "lines, %zu closed at the request line, %zu of lines dropped\n",
        posts.sent, posts.bodyCommands, posts.lines, posts.closedLines, posts.droppedLines);
    std::printf(
        "new serials, refreshes: %d; INST:CAT? lists %d units at the start, %d at the end; highest "
        "unit number %d; log: %zu units found, %zu forgotten (the table keeps at most 32 gone)\n",
        serials.refreshes, serials.listedBefore, serials.listedAfter, serials.highest,
        serials.found, serials.forgotten);
    std::printf(
        "log flood, refused web requests sent: %d (%d answered) on %d connections, %d raw "
        "connections; server standard error %zu bytes, %zu lines (%zu web, %zu scpi, %zu of "
        "lines dropped)\n",
        flood.webRequests, flood.webAnswered, flood.webConnections, flood.rawConnections,
        floodTo.bytes - floodFrom.bytes, floodTo.lines - floodFrom.lines,
        countLines(floodText, "[web]"), countLines(floodText, "[scpi]"),
        countLines(floodText, "dropped"));
    std::printf("server peak memory after browser POST (MB): %.1f\n", browserPeak / 1024.0);
    std::printf("server peak memory after new serials (MB): %.1f\n", churnPeak / 1024.0);
    std::printf("server peak memory after log flood (MB): %.1f\n", floodPeak / 1024.0);
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
    close(server.output);
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    return 0;
}
