#include "scpi/servecommand.h"

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/signal_set.hpp>
#include <asio/system_error.hpp>
#include <charconv>
#include <csignal>
#include <ostream>

#include "core/logger.h"
#include "core/logsetup.h"
#include "core/timelywakeups.h"
#include "instrument/linkthread.h"
#include "scpi/logwriter.h"
#include "scpi/server.h"

namespace scpi {

namespace {

constexpr int kMaxSimulated = 32;
constexpr std::size_t kMostClients = 1024;
constexpr std::size_t kMostLinks = 4096;
constexpr long kLongestIdleSeconds = 7L * 24 * 3600;

long wholeNumber(const std::string& option, const std::string& text, long min, long max) {
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min ||
        value > max) {
        throw ServeUsageError(option + " takes a whole number from " + std::to_string(min) +
                              " to " + std::to_string(max) + ", not \"" + text + "\"");
    }
    return value;
}

// "ADDR:PORT", "[v6]:PORT" or ":PORT" (all addresses).
void readListen(const std::string& text, ServerOptions& options) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        throw ServeUsageError("--listen takes ADDR:PORT, not \"" + text + "\"");
    std::string address = text.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    options.address = address.empty() ? "0.0.0.0" : address;
    asio::error_code ec;
    asio::ip::make_address(options.address, ec);
    if (ec) throw ServeUsageError("--listen takes a numeric IP address, not \"" + address + "\"");
    options.port =
        static_cast<std::uint16_t>(wholeNumber("--listen", text.substr(colon + 1), 0, 65535));
}

// "ADDR", "ADDR:PORT", "[v6]:PORT" or ":PORT" (the raw socket's address).
void readVxi11(const std::string& text, Vxi11Options& options) {
    std::string address = text;
    const std::size_t colon = text.rfind(':');
    const bool bareV6 = colon != std::string::npos && text.find(':') != colon && text[0] != '[';
    if (colon != std::string::npos && !bareV6) {
        address = text.substr(0, colon);
        options.port =
            static_cast<std::uint16_t>(wholeNumber("--vxi11", text.substr(colon + 1), 0, 65535));
    }
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    if (address.empty()) {
        options.address.reset();
    } else {
        asio::error_code ec;
        asio::ip::make_address(address, ec);
        if (ec) {
            throw ServeUsageError("--vxi11 takes a numeric IP address, not \"" + address + "\"");
        }
        options.address = address;
    }
    options.enabled = true;
}

// "PORT" (this machine only), "ADDR:PORT", "[v6]:PORT" or ":PORT" (all addresses).
void readHttp(const std::string& text, HttpOptions& options) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        options.address = "127.0.0.1";
    } else {
        std::string address = text.substr(0, colon);
        if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
            address = address.substr(1, address.size() - 2);
        options.address = address.empty() ? "0.0.0.0" : address;
        asio::error_code ec;
        asio::ip::make_address(options.address, ec);
        if (ec) throw ServeUsageError("--http takes a numeric IP address, not \"" + address + "\"");
    }
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    options.port = static_cast<std::uint16_t>(wholeNumber("--http", port, 0, 65535));
    options.enabled = true;
}

}  // namespace

ServeArguments parseServeArguments(const std::vector<std::string>& words) {
    ServeArguments arguments;
    bool seenServe = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const bool inlineValue = equals != std::string::npos;
        auto value = [&]() -> std::string {
            if (inlineValue) return word.substr(equals + 1);
            if (i + 1 >= words.size()) throw ServeUsageError(name + " needs a value");
            return words[++i];
        };
        if (!seenServe && word == "serve") {
            seenServe = true;
        } else if (word == "--help" || word == "-h") {
            arguments.help = true;
        } else if (name == "--simulate") {
            arguments.simulate =
                inlineValue ? static_cast<int>(wholeNumber(name, value(), 1, kMaxSimulated)) : 2;
        } else if (name == "--listen") {
            readListen(value(), arguments.server);
        } else if (name == "--max-clients") {
            arguments.server.maxClients =
                static_cast<std::size_t>(wholeNumber(name, value(), 1, kMostClients));
        } else if (name == "--max-clients-per-host") {
            arguments.server.maxClientsPerHost =
                static_cast<std::size_t>(wholeNumber(name, value(), 1, kMostClients));
        } else if (name == "--idle-timeout") {
            arguments.server.idleTimeout =
                std::chrono::seconds(wholeNumber(name, value(), 0, kLongestIdleSeconds));
        } else if (name == "--write-timeout") {
            arguments.server.writeTimeout =
                std::chrono::seconds(wholeNumber(name, value(), 1, kLongestIdleSeconds));
        } else if (name == "--vxi11") {
            readVxi11(value(), arguments.server.vxi11);
        } else if (word == "--no-vxi11") {
            arguments.server.vxi11.enabled = false;
        } else if (word == "--no-portmapper") {
            arguments.server.vxi11.registerWithPortmapper = false;
        } else if (name == "--max-links") {
            arguments.server.vxi11.maxLinks =
                static_cast<std::size_t>(wholeNumber(name, value(), 1, kMostLinks));
        } else if (name == "--http") {
            readHttp(value(), arguments.server.http);
        } else if (word == "--mdns") {
            arguments.server.mdns.mode = MdnsOptions::Mode::On;
        } else if (word == "--no-mdns") {
            arguments.server.mdns.mode = MdnsOptions::Mode::Off;
        } else if (word == "--no-raw") {
            arguments.server.allowRaw = false;
        } else if (word == "--read-only") {
            arguments.server.readOnly = true;
        } else if (name == "--trace") {
            arguments.traceFile = value();
        } else if (name == "--log-level") {
            const std::string level = value();
            arguments.logLevel = core::parseLogLevel(level);
            if (!arguments.logLevel) throw ServeUsageError(core::logLevelRefusal(level));
        } else if (name == "--simulate-faults") {
            arguments.faultFile = value();
        } else if (name == "--command-log") {
            arguments.commandLog = value();
            if (arguments.commandLog->empty())
                throw ServeUsageError("--command-log needs a file name");
        } else {
            throw ServeUsageError("serve does not take \"" + word + "\"");
        }
    }
    if (arguments.faultFile && arguments.simulate == 0) {
        throw ServeUsageError(
            "--simulate-faults gives simulated units their faults; add --simulate");
    }
    if (arguments.commandLog && arguments.simulate == 0) {
        throw ServeUsageError("--command-log records simulated units only; add --simulate");
    }
    return arguments;
}

std::string serveUsage() {
    return "Usage: quor [--simulate[=N] [--simulate-faults FILE]] [--trace FILE] serve\n"
           "                                  [--listen ADDR:PORT]\n"
           "                                  [--vxi11 ADDR[:PORT] | --no-vxi11] "
           "[--no-portmapper]\n"
           "                                  [--mdns | --no-mdns]\n"
           "                                  [--max-clients N] [--max-clients-per-host N]\n"
           "                                  [--max-links N]\n"
           "                                  [--idle-timeout SECONDS]\n"
           "                                  [--write-timeout SECONDS] [--no-raw] [--read-only]\n"
           "                                  [--http [ADDR:]PORT] [--command-log FILE]\n"
           "                                  [--log-level LEVEL]\n"
           "Serves the units as a SCPI instrument over TCP: a raw socket (one command line per\n"
           "line, answers ended by a line feed) and VXI-11, where unit N is the instrument\n"
           "TCPIP::host::inst<N-1>::INSTR (or TCPIP::host::inst_<serial>::INSTR).\n"
           "  --listen ADDR:PORT    where to listen (default 127.0.0.1:5025; port 0: any free)\n"
           "  --vxi11 ADDR[:PORT]   where the VXI-11 core channel listens (default: --listen's\n"
           "                        address, any free port, told to the portmapper)\n"
           "  --no-vxi11            serve the raw socket only\n"
           "  --no-portmapper       do not tell this machine's portmapper (rpcbind) the VXI-11\n"
           "                        port; clients must then be given it\n"
           "  --mdns                announce the units on the local network (mDNS/DNS-SD,\n"
           "                        through avahi-daemon) even when listening on loopback only\n"
           "  --no-mdns             never announce them (default: announced when --listen\n"
           "                        reaches beyond this machine)\n"
           "  --max-links N         VXI-11 links at once, over all clients (default 64); one\n"
           "                        connection or client address holds at most half of\n"
           "                        them (at least 4)\n"
           "  --max-clients N       connections served at once (default 16), on the raw socket\n"
           "                        and on each VXI-11 channel\n"
           "  --max-clients-per-host N\n"
           "                        connections one client address may hold there at once\n"
           "                        (default: half of --max-clients, at least 4; the web\n"
           "                        page: half of its 32, 16)\n"
           "  --idle-timeout S      close a connection silent for S seconds, raw socket and\n"
           "                        VXI-11 alike (default 0: never)\n"
           "  --write-timeout S     close a connection that leaves an answer unread for S\n"
           "                        seconds (default 10); what a client sent before it ended\n"
           "                        its side has as long to run and be answered\n"
           "  --http [ADDR:]PORT    also serve a web page of the units and their controls\n"
           "                        (a port alone: on 127.0.0.1 only; off unless given)\n"
           "  --no-raw              refuse DIAG:RAW (any unit command) with -203\n"
           "  --read-only           answer queries only: every command that changes a unit,\n"
           "                        its sweep or its settings is refused with -203\n"
           "  --simulate[=N]        N simulated units (default 2) instead of the USB bus\n"
           "  --simulate-faults FILE\n"
           "                        give the simulated units the faults FILE lists, one a\n"
           "                        line: \"unit 1: unlock above 15000 MHz\", \"unit 2: silent\n"
           "                        after 30 s for 5 s\" (man quor); QUOR_SIMULATE_FAULTS=SCRIPT\n"
           "                        gives them from its text\n"
           "  --trace FILE          write a wire trace of every report to and from the units\n"
           "                        into FILE (for a bug report); QUOR_TRACE=FILE does the same\n" +
           std::string(core::kLogOptionHelp) +
           "  --command-log FILE    with --simulate: record each unit command with its time\n"
           "                        (for tests; SIGUSR1 unplugs unit 1, SIGUSR2 plugs it back)\n";
}

int runServer(usb::HidPlatform& platform, const ServerOptions& options, std::ostream& out,
              std::ostream& err, std::function<void(int signal)> faultHook,
              const std::vector<ServerFaceMaker>& faces) {
    // Timers of this thread end a sweep's dwell.
    core::askForFineTimerSlack();
    asio::io_context io(1);
    // Before the link, so the log outlives everything that writes to it.
    LogWriter logWriter(err, "quor serve: ");
    const ServerLog log = logWriter.log(options.logFilter);
    // What the layers below the server log (the USB link, the sweeps) joins the same lines.
    struct LoggerInWriter {
        explicit LoggerInWriter(LogWriter& writer) {
            core::Logger::instance().setSink(
                [&writer](const std::string& line) { writer.write(line); });
        }
        ~LoggerInWriter() { core::Logger::instance().setSink({}); }
        LoggerInWriter(const LoggerInWriter&) = delete;
        LoggerInWriter& operator=(const LoggerInWriter&) = delete;
    } loggerInWriter(logWriter);
    instrument::LinkThread link(platform);
    std::unique_ptr<Server> server;
    try {
        server = std::make_unique<Server>(io, link, options, log);
    } catch (const asio::system_error& e) {
        err << "quor serve: cannot listen on " << options.address << ":" << options.port << ": "
            << e.code().message() << std::endl;
        return 1;
    }
    out << "listening on " << options.address << ":" << server->port() << std::endl;
    std::vector<std::unique_ptr<ServerFace>> started;
    for (const ServerFaceMaker& make : faces) {
        try {
            started.push_back(make(*server, out));
        } catch (const std::exception& e) {
            err << "quor serve: " << e.what() << std::endl;
            return 1;
        }
    }
    server->start();

    asio::signal_set stopSignals(io, SIGINT, SIGTERM);
#if defined(SIGBREAK)
    stopSignals.add(SIGBREAK);  // Windows' Ctrl+Break
#endif
    stopSignals.async_wait([&](const asio::error_code& ec, int) {
        if (ec) return;
        log("stopping");
        for (auto& face : started) face->stop();
        server->stop();
        io.stop();
    });
    asio::signal_set faultSignals(io);
    std::function<void(const asio::error_code&, int)> onFault = [&](const asio::error_code& ec,
                                                                    int signal) {
        if (ec) return;
        link.post([&faultHook, signal](usb::UsbLink&) { faultHook(signal); });
        faultSignals.async_wait(onFault);
    };
#if defined(SIGUSR1)
    if (faultHook) {
        faultSignals.add(SIGUSR1);
        faultSignals.add(SIGUSR2);
        faultSignals.async_wait(onFault);
    }
#endif
    server->run();
    return 0;
}

}  // namespace scpi
