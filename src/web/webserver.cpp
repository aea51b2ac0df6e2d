/*
 * Serves the units' web pages and their JSON over HTTP, with coroutines on the server's io
 * context. An accepted socket becomes a Connection; serve reads its requests and writes the
 * responses, answer turns a checked route into content, and status, act and identify ask the
 * unit's service. Pages asking for the same unit share one reading through m_watches. These shared
 * members are changed without locks, so the handlers must not run at the same time. The
 * constructor binds the port, start begins accepting and stop ends it all; code resuming from a
 * wait on a unit checks the lifetime watch before it touches members again.
 */
#if defined(_WIN32)
#define _CRT_RAND_S  // rand_s: Windows' cryptographic generator, declared only when asked for
#endif
#include "web/webserver.h"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/host_name.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <stdexcept>

#include "core/logarea.h"
#include "core/loglevel.h"
#include "core/printabletext.h"
#include "instrument/errorqueue.h"
#include "instrument/unitservice.h"
#include "scpi/connectionend.h"
#include "web/chartlibrary.h"

#if defined(__linux__)
#include <sys/random.h>
#endif

namespace web {

namespace {

// After a refusal, what the client still sends is dropped for this long, up to this much.
constexpr std::chrono::seconds kDrainTime{2};
// Tested before each read, so the last read may go past it by up to one 4096-byte buffer.
constexpr std::size_t kMostDrained = 256 * 1024;
// A page waits this long at most for another page's reading of the same unit.
constexpr std::chrono::seconds kLongestStatusWait{30};

// serve adds these to pages, refusals and event streams alike. Under this policy the browser runs
// no inline script and applies no inline style, so page code has to come from a path of this
// server.
const std::vector<std::pair<std::string, std::string>>& securityFields() {
    // Scripts, styles and requests of this server only; no frame may show these pages.
    static const std::vector<std::pair<std::string, std::string>> kFields = {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
         "img-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    };
    return kFields;
}

HttpResponse content(std::string type, std::string body) {
    HttpResponse response;
    response.contentType = std::move(type);
    response.body = std::move(body);
    return response;
}

// The page's status of a unit from its typed reading; the page writes frequencies in Hz.
UnitStatus statusOf(const instrument::UnitSnapshot& snapshot) {
    constexpr double kHertzPerMhz = 1e6;
    UnitStatus status;
    status.number = snapshot.number;
    status.present = snapshot.present;
    // What the unit did not give stays nullopt instead of turning into 0. A reading of 2.5 MHz
    // becomes 2500000 Hz.
    if (snapshot.frequencyMhz) status.frequencyHz = *snapshot.frequencyMhz * kHertzPerMhz;
    status.levelDbm = snapshot.levelDbm;
    // Until the unit has said whether it has the option, the page keeps its level control.
    status.levelControl = !snapshot.facts || snapshot.facts->levelOption;
    status.output = snapshot.output;
    // Both lock flags come from one reading, so they are known together or not at all.
    if (snapshot.lock) {
        status.yigLocked = snapshot.lock->yigLocked;
        status.referenceLocked = snapshot.lock->referenceLocked;
    }
    status.temperatureC = snapshot.temperatureC;
    const instrument::SweepProgress& sweep = snapshot.sweep;
    status.sweeping = sweep.running;
    // Without a default branch, a mode added to the enum and not here would leave the page's mode
    // text empty.
    switch (sweep.mode) {
        case instrument::FrequencyMode::Cw:
            status.mode = "CW";
            break;
        case instrument::FrequencyMode::Sweep:
            status.mode = "SWE";
            break;
        case instrument::FrequencyMode::List:
            status.mode = "LIST";
            break;
    }
    status.continuous = sweep.continuous;
    if (sweep.startMhz) status.startHz = *sweep.startMhz * kHertzPerMhz;
    if (sweep.stopMhz) status.stopHz = *sweep.stopMhz * kHertzPerMhz;
    status.step = sweep.step;
    status.stepsPerPass = sweep.stepsPerPass;
    status.pass = sweep.pass;
    for (const auto& fault : snapshot.faults)
        status.errors.push_back(instrument::errorEntry(fault.code, fault.detail));
    return status;
}

// What the page tells of a refused change, in its words; empty where the SCPI error in the
// detail line says it best (the unit gone or refusing). The limits' words are the instrument's
// rules' own, as every face's are.
std::string refusalWords(const instrument::SettingOutcome& outcome) {
    using Result = instrument::SettingOutcome::Result;
    // A change that was done also ends in the default branch, so empty words alone do not mean
    // failure; answer reports that through the error list.
    switch (outcome.result) {
        case Result::Refused: {
            std::string words = outcome.words;
            if (!words.empty())
                words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
            return words;
        }
        case Result::SweepRunning:
        case Result::ReadOnly:
            return outcome.words;
        default:
            return {};
    }
}

}  // namespace

// The reading of one unit's status that the pages asking meanwhile share.
struct WebServer::Watch {
    // Empty until the first reading has ended, which status takes as having nothing to share yet.
    std::string json;
    Clock::time_point taken;
    // Goes up by one with each finished reading, so pages given the same shared text see the same
    // number.
    long long sequence = 0;
    // Set before the reader first waits and cleared once the text is stored; while it is set,
    // others wait instead of reading the unit themselves.
    bool reading = false;
    std::shared_ptr<asio::steady_timer> done;  // cancelled when the reading under way ends
};

// One client's socket with its parser and deadline, kept alive by the serve coroutine. The socket
// has to stay declared before the deadline, because members are built in declaration order and the
// deadline takes its executor from the socket.
struct WebServer::Connection {
    Connection(asio::ip::tcp::socket s, scpi::Acceptor::Slot held, HttpLimits limits)
        : socket(std::move(s)),
          slot(std::move(held)),
          reader(limits),
          deadline(socket.get_executor()) {}

    // Called by the deadline, by stop and at the end of serve, so it can run more than once for a
    // connection. The flag is what serve looks at after each wait, since an operation may complete
    // even though the connection was closed meanwhile.
    void close() noexcept {
        closed = true;
        scpi::endConnection(socket, deadline);
    }

    asio::ip::tcp::socket socket;
    scpi::Acceptor::Slot slot;
    HttpRequestReader reader;
    scpi::Deadline deadline;
    std::string peer;
    bool closed = false;
};

// Gives 32 random bytes as 64 hex characters. Without a random source it throws, which makes the
// WebServer constructor fail, so no server runs with a predictable token.
std::string makeToken() {
    std::array<unsigned char, 32> bytes{};
#if defined(__linux__)
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may give fewer bytes than asked for, so the loop goes on from where it
        // stopped; a signal arriving first (EINTR) is no failure and is tried again.
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random source for the web page's token");
        }
        filled += static_cast<std::size_t>(n);
    }
#else
    // Each rand_s value fills four bytes, lowest first. The array's 32 bytes divide by 4, so i + k
    // stays inside it.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        unsigned int value = 0;
        if (rand_s(&value) != 0)
            throw std::runtime_error("no random source for the web page's token");
        for (std::size_t k = 0; k < 4; ++k)
            bytes[i + k] = static_cast<unsigned char>(value >> (8 * k));
    }
#endif
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        // High half first: the byte 0xa7 is written "a7".
        token += kHex[byte >> 4];
        token += kHex[byte & 0x0f];
    }
    return token;
}

// Binds the port at once, so a bad address or a port in use throws asio::system_error from here.
// m_address has to be declared before m_acceptor, whose initializer reads it.
WebServer::WebServer(scpi::Server& server)
    : m_server(server),
      m_address(server.options().http.address),
      m_acceptor(
          server.io(),
          asio::ip::tcp::endpoint(asio::ip::make_address(m_address), server.options().http.port),
          "web client", server.log(core::LogArea::web)),
      m_token(makeToken()),
      m_events(server) {
    // Read back from the acceptor, because a configured port of 0 leaves the choice to the system,
    // and the Host check needs the real number.
    m_port = m_acceptor.port();
    asio::error_code ec;
    // If the host name cannot be read, the list stays empty and the pages are reached by address
    // (or localhost on loopback).
    const std::string name = asio::ip::host_name(ec);
    if (!ec) m_ownNames = ownNamesOf(name, scpi::reachableBeyondLoopback(m_address));
}

// stop may have run before; the second run then finds the connection list empty.
WebServer::~WebServer() {
    stop();
}

// The refused count is kept by the acceptor and read at the time of the call; the other peaks are
// copied as gathered here.
WebServer::Peaks WebServer::peaks() const {
    Peaks peaks = m_peaks;
    peaks.refusedConnections = m_acceptor.refused();
    return peaks;
}

void WebServer::start() {
    m_server.log(core::LogArea::web)("web page on http://" + m_address + ":" +
                                     std::to_string(m_port) + "/");
    if (scpi::reachableBeyondLoopback(m_address)) {
        m_server.log(core::LogArea::web)(
            core::LogLevel::warning,
            "the web page is served beyond this machine, in plain HTTP: anyone who "
            "can read its traffic can read its token and change the units");
    }
    // Browsers open up to six connections to a server each: half the cap (16 of 32) lets the
    // pages of one host in while another host holds its whole share.
    const std::size_t cap = m_server.options().http.maxConnections;
    m_acceptor.start({cap, scpi::Acceptor::shareOf(cap)},
                     [this](asio::ip::tcp::socket socket, scpi::Acceptor::Slot slot) {
                         startConnection(std::move(socket), std::move(slot));
                     });
}

void WebServer::stop() {
    // Comes first, so that a coroutine woken by the steps below already finds the lifetime ended
    // and leaves the members alone.
    m_lifetime.end();
    m_events.stop();
    m_acceptor.close();
    // serve keeps no lifetime watch of its own: it is the closed flag set here that makes it leave
    // its loop before using the server again. The list holds weak pointers, so connections that
    // have already ended are skipped.
    for (auto& weak : m_connectionList) {
        if (auto connection = weak.lock()) connection->close();
    }
    m_connectionList.clear();
    // Wakes the pages waiting for another page's reading, which would otherwise stay suspended
    // until the timer ran out.
    for (auto& [unit, watch] : m_watches) {
        if (watch->done) watch->done->cancel();
    }
}

void WebServer::startConnection(asio::ip::tcp::socket socket, scpi::Acceptor::Slot slot) {
    // Ended connections are dropped from the list here, when a new one arrives, so it does not
    // grow with every client ever served.
    std::erase_if(m_connectionList, [](const auto& weak) { return weak.expired(); });
    auto connection =
        std::make_shared<Connection>(std::move(socket), std::move(slot), HttpLimits{});
    asio::error_code peerError;
    // The client may be gone already; its address then reads "?" in the log and the connection
    // goes on to serve, whose first read finds the end.
    const auto peer = connection->socket.remote_endpoint(peerError);
    connection->peer = peerError ? std::string("?")
                                 : peer.address().to_string() + ":" + std::to_string(peer.port());
    m_peaks.connections = std::max(m_peaks.connections, m_acceptor.count());
    m_connectionList.push_back(connection);
    // The callback holds a weak pointer: a shared one, stored in the connection's own deadline,
    // would make the connection keep itself alive.
    connection->deadline.start([weak = std::weak_ptr<Connection>(connection)](const std::string&) {
        if (const auto expired = weak.lock()) expired->close();
    });
    // serve takes the shared pointer by value, so its coroutine frame owns the connection until
    // the loop ends.
    asio::co_spawn(m_server.io(), serve(connection), asio::detached);
}

asio::awaitable<void> WebServer::serve(std::shared_ptr<Connection> connection) {
    WebSite site;
    site.port = m_port;
    site.token = m_token;
    site.ownNames = m_ownNames;
    {
        asio::error_code ec;
        const auto local = connection->socket.local_endpoint(ec);
        if (!ec) {
            auto address = local.address();
            if (address.is_v6() && address.to_v6().is_v4_mapped())
                address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
            site.localAddress = address.to_string();
            site.loopback = address.is_loopback();
        }
    }
    std::array<char, 4096> buffer{};
    // True once bytes of the next request have arrived; it chooses between the idle time and the
    // time allowed for a request.
    bool begun = false;
    for (;;) {
        HttpRequestReader& reader = connection->reader;
        while (!reader.ready() && !reader.failed() && !connection->closed) {
            if (!begun) connection->deadline.setAfter(kIdleTime, "idle");
            asio::error_code ec;
            const std::size_t n = co_await connection->socket.async_read_some(
                asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
            if (ec || connection->closed) break;
            reader.feed(std::string_view(buffer.data(), n));
            m_peaks.requestBytes = std::max(m_peaks.requestBytes, reader.peakBytes());
            // Set once per request and not moved by later reads, so a request sent byte by byte
            // still has to be complete within kRequestTime.
            if (!begun && (reader.midRequest() || reader.ready())) {
                begun = true;
                connection->deadline.setAfter(kRequestTime, "a slow request");
            }
        }
        // Left without a whole or a faulty request: the client hung up or the connection was
        // closed, and there is nobody to answer.
        if (connection->closed || (!reader.ready() && !reader.failed())) break;
        HttpResponse response;
        bool keepAlive = true;
        bool headOnly = false;
        if (reader.failed()) {
            response = refusal(reader.failStatus(), reader.fault());
            // After a malformed request there is no telling where the next one would begin, so the
            // connection ends with this response.
            keepAlive = false;
        } else {
            const HttpRequest request = reader.take();
            keepAlive = request.keepAlive;
            // A client may send its next request without waiting for this response; bytes of it
            // already read count as begun.
            begun = reader.midRequest() || reader.ready();
            // No deadline runs while the answer is prepared, so waiting for a slow unit does not
            // cut the connection.
            connection->deadline.clear();
            response = co_await answer(request, site);
            if (connection->closed) break;
            if (response.eventStream) {
                // The stream keeps the connection to its end.
                for (const auto& field : securityFields()) response.fields.push_back(field);
                // The pointer names the socket but shares ownership of the whole Connection, so
                // the socket cannot go away while the stream uses it.
                co_await m_events.serve(
                    std::shared_ptr<asio::ip::tcp::socket>(connection, &connection->socket),
                    connection->deadline, std::move(response.fields),
                    [this](int unit) { return status(unit); }, kWriteTime, *response.eventStream);
                break;
            }
            headOnly = request.method == "HEAD";
            if (response.status == 403 || response.status == 421) {
                // Refused requests come as fast as a client sends them: limited per address.
                m_server.log(core::LogArea::web)
                    .fromPeer(connection->peer.substr(0, connection->peer.rfind(':')),
                              "web client " + connection->peer + " refused (" +
                                  std::to_string(response.status) +
                                  "): " + core::printableText(request.method) + " " +
                                  core::printableText(request.target.substr(0, 200)));
            }
        }
        for (const auto& field : securityFields()) response.fields.push_back(field);
        response.close = response.close || !keepAlive;
        // Held in the coroutine's frame because async_write does not copy: the bytes must stay
        // until the write has ended.
        const std::string bytes = serializeResponse(response, headOnly);
        connection->deadline.setAfter(kWriteTime, "a response left unread");
        asio::error_code ec;
        co_await asio::async_write(connection->socket, asio::buffer(bytes),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (connection->closed) break;
        m_server.noteReply();
        if (!ec && reader.failed()) {
            // What the client is still sending is read and dropped for a moment, so the refusal
            // is not lost to a reset caused by unread bytes.
            asio::error_code ignored;
            // Just the sending side is shut, which tells the client the response is complete while
            // its remaining bytes can still be read.
            connection->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            connection->deadline.setAfter(kDrainTime, "drained");
            std::size_t drained = 0;
            while (!connection->closed && drained < kMostDrained) {
                const std::size_t n = co_await connection->socket.async_read_some(
                    asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ignored));
                if (ignored) break;
                drained += n;
            }
        }
        if (ec || response.close) break;
        // The read loop sets no deadline for a request already begun, so one that arrived early
        // gets its time here; otherwise the write's deadline would go on running over it.
        if (begun) connection->deadline.setAfter(kRequestTime, "a slow request");
    }
    connection->close();
}

ServedAt WebServer::servedAt(const HttpRequest& request) const {
    ServedAt at;
    // The Host field has been checked: the server's address (or localhost) and its port.
    const std::size_t close = request.host.rfind(']');
    // The last colon starts a port only if it stands after the bracket: "[::1]:8080" gives
    // "[::1]", and "[::1]" without a port is kept whole. The brackets stay in the host.
    const std::size_t colon = request.host.rfind(':');
    at.host = colon != std::string::npos && (close == std::string::npos || colon > close)
                  ? request.host.substr(0, colon)
                  : request.host;
    at.rawPort = m_server.port();
    at.vxi11 = m_server.options().vxi11.enabled;
    at.version = QUOR_VERSION;
    at.webPort = m_port;
    asio::error_code ec;
    at.machine = asio::ip::host_name(ec);
    at.readOnly = m_server.options().readOnly;
    at.simulated = m_server.options().simulatedUnits;
    at.charts = chartLibrary().has_value();
    return at;
}

// Refreshes the units and gives one row for each, in the server's order. answer takes unit N from
// index N - 1, so this order must follow the unit numbers.
std::vector<UnitRow> WebServer::rows() {
    m_server.refreshUnits();
    std::vector<UnitRow> rows;
    for (const auto& instrument : m_server.instruments()) {
        const auto& identity = instrument->identity();
        // Filled by position, so the order here has to match UnitRow's fields; most are strings,
        // and a swap would compile unnoticed.
        rows.push_back({identity.number, identity.model, identity.serial, identity.firmware,
                        identity.path, identity.present, identity.fmin, identity.fmax});
    }
    return rows;
}

// Works in two steps: routes that show no single unit are answered in the first switch, the others
// after the units were refreshed and the number checked. The references stay valid across the
// waits because serve, which owns both objects, is itself waiting for this coroutine.
asio::awaitable<HttpResponse> WebServer::answer(const HttpRequest& request, const WebSite& site) {
    auto checked = checkRequest(request, site);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) co_return std::move(*refused);
    const WebRoute route = std::get<WebRoute>(checked);
    switch (route.kind) {
        case WebRoute::Kind::Home:
            co_return content("text/html; charset=utf-8",
                              homePage(rows(), servedAt(request), m_token));
        case WebRoute::Kind::Style:
            co_return content("text/css; charset=utf-8", styleSheet());
        case WebRoute::Kind::Script:
            co_return content("text/javascript; charset=utf-8", pageScript());
        case WebRoute::Kind::ChartLibrary:
            if (!chartLibrary()) co_return refusal(404, "the chart library is not installed");
            co_return content("text/javascript; charset=utf-8", *chartLibrary());
        case WebRoute::Kind::Units:
            co_return content("application/json", unitsJson(rows(), servedAt(request)));
        case WebRoute::Kind::Events: {
            // Unit 0, meaning every unit, passes this test.
            if (route.unit > static_cast<int>(m_server.instruments().size()))
                co_return refusal(404, "no such unit");
            // A HEAD request gets the header fields alone and takes up none of the limited
            // streams.
            if (route.headOnly) co_return content("text/event-stream", {});
            if (!m_events.admits()) {
                HttpResponse busy = refusal(503, "as many event streams as this server gives");
                busy.fields.emplace_back("Retry-After", "10");
                co_return busy;
            }
            HttpResponse stream;
            // Marks the response as a stream for serve, which tests whether the value is set and
            // not what it is, so 0 works as well.
            stream.eventStream = route.unit;
            co_return stream;
        }
        case WebRoute::Kind::Identification: {
            const Identification identity = co_await identify();
            co_return content("text/xml; charset=utf-8",
                              identificationXml(identity, rows(), servedAt(request)));
        }
        default:
            break;
    }
    const auto units = rows();
    // unitNumber has already refused 0, so with this upper bound the index below stays inside the
    // list.
    if (route.unit > static_cast<int>(units.size())) co_return refusal(404, "no such unit");
    const UnitRow& unit = units[static_cast<std::size_t>(route.unit - 1)];
    switch (route.kind) {
        case WebRoute::Kind::Unit:
            co_return content("text/html; charset=utf-8",
                              unitPage(unit, servedAt(request), m_token));
        case WebRoute::Kind::Status:
            co_return content("application/json", co_await status(route.unit));
        case WebRoute::Kind::Action: {
            const instrument::SettingOutcome outcome = co_await act(route.unit, route.action);
            std::vector<std::string> errors;
            // A refused change is still answered as JSON and not as an HTTP refusal; an empty
            // error list is what tells the page it was done.
            if (!outcome.done()) errors.push_back(outcome.scpiError());
            co_return content("application/json", outcomeJson(errors, refusalWords(outcome)));
        }
        default:
            co_return refusal(404, "no such page");
    }
}

// If three pages ask at once, the first reads the unit and the other two wait, and all get the
// same text with the same sequence. A text younger than kStatusAge is given again without a new
// reading.
asio::awaitable<std::string> WebServer::status(int unit) {
    const auto face = m_lifetime.watch();
    auto& slot = m_watches[unit];
    if (!slot) slot = std::make_shared<Watch>();
    // The copy keeps this entry alive across the waits below, even if the map changes or goes
    // away; the reference into the map must not be used after them.
    const std::shared_ptr<Watch> watch = slot;
    if (watch->reading) {
        // Copied because each reading puts a new timer in the entry. The wait ends when the reader
        // cancels the timer, or after kLongestStatusWait; in that case the page gets the text of
        // the reading before, or an empty one if there was none.
        const auto done = watch->done;
        asio::error_code ignored;
        co_await done->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        co_return watch->json;
    }
    if (!watch->json.empty() && Clock::now() - watch->taken < kStatusAge) co_return watch->json;
    // No wait lies between the test of this flag and setting it, so two pages cannot both begin a
    // reading.
    watch->reading = true;
    watch->done = std::make_shared<asio::steady_timer>(m_server.io());
    watch->done->expires_after(kLongestStatusWait);
    UnitStatus reading = co_await readStatus(unit);
    if (face.ended()) co_return std::string();
    reading.sequence = ++watch->sequence;
    ++m_peaks.statusReadings;
    // Stored before the timer is cancelled, so the waiting pages find the new text when they
    // resume.
    watch->json = statusJson(reading);
    watch->taken = Clock::now();
    watch->reading = false;
    watch->done->cancel();
    co_return watch->json;
}

// Unit N stands at index N - 1; a number outside the list gives nullptr, which the callers have to
// check. The server keeps ownership.
instrument::UnitService* WebServer::service(int unit) {
    auto& instruments = m_server.instruments();
    if (unit < 1 || unit > static_cast<int>(instruments.size())) return nullptr;
    return instruments[static_cast<std::size_t>(unit - 1)].get();
}

asio::awaitable<UnitStatus> WebServer::readStatus(int unit) {
    const auto face = m_lifetime.watch();
    instrument::UnitService* in = service(unit);
    if (!in) {
        // A unit that does not exist reads as not present, with its number and no values.
        UnitStatus status;
        status.number = unit;
        co_return status;
    }
    const instrument::UnitSnapshot snapshot = co_await in->snapshot();
    if (face.ended()) co_return UnitStatus{};
    co_return statusOf(snapshot);
}

// A change through the unit's typed setters: what they refuse comes back to the page and goes
// into no SCPI client's error queue.
asio::awaitable<instrument::SettingOutcome> WebServer::act(int unit, const WebAction& action) {
    // Decided before a service is asked for, so in read-only mode neither a setter nor stopSweep
    // is reached.
    if (m_server.options().readOnly)
        co_return instrument::SettingOutcome::readOnly(kReadOnlyReason);
    const auto face = m_lifetime.watch();
    instrument::UnitService* in = service(unit);
    if (!in) {
        co_return instrument::SettingOutcome::refused(
            instrument::SettingOutcome::Result::Unanswered, {}, instrument::error::kHardware,
            "no unit found");
    }
    instrument::SettingOutcome outcome;
    switch (action.kind) {
        case WebAction::Kind::Frequency:
            outcome = co_await in->setFrequency(action.value);
            break;
        case WebAction::Kind::Level:
            outcome = co_await in->setLevel(action.value);
            break;
        case WebAction::Kind::Output:
            outcome = co_await in->setOutput(action.on);
            break;
        case WebAction::Kind::SweepStart: {
            // The page's sweep replaces the one running, as its Start button says.
            co_await in->stopSweep();
            // The server may have ended during the stop, and then no new sweep is started. The
            // stop's own outcome is dropped; the page hears how the start went.
            if (face.ended()) co_return outcome;
            instrument::LinearSweepRequest request;
            request.startMhz = action.startMhz;
            request.stopMhz = action.stopMhz;
            request.stepMhz = action.stepMhz;
            // Rounded to whole microseconds: 2.5 ms becomes 2500. finiteNumber caps the input at
            // 1e9 ms, so the product is at most 1e12 and fits.
            request.dwell = std::chrono::microseconds(std::llround(action.dwellMs * 1000.0));
            request.continuous = action.continuous;
            outcome = co_await in->startLinearSweep(request);
            break;
        }
        case WebAction::Kind::SweepStop:
            outcome = co_await in->stopSweep();
            break;
    }
    // Checked before m_watches is touched. The entry is marked old after a refused change as well,
    // so the page then sees what the unit really holds.
    if (face.ended()) co_return outcome;
    // The next page to ask reads the unit again.
    if (const auto watch = m_watches.find(unit); watch != m_watches.end())
        watch->second->taken = Clock::time_point();
    co_return outcome;
}

asio::awaitable<Identification> WebServer::identify() {
    // Unit 1's identity as the raw socket's and inst0's *IDN? give it, so the two always agree.
    const auto face = m_lifetime.watch();
    Identification identity;
    instrument::UnitService* in = service(1);
    // With no unit the fields stay empty, and the identification document is still written.
    if (!in) co_return identity;
    const instrument::Identification shown = co_await in->identification();
    if (face.ended()) co_return identity;
    identity.manufacturer = shown.manufacturer;
    identity.model = shown.model;
    identity.serial = shown.serial;
    identity.firmware = shown.firmware;
    co_return identity;
}

// Gives back a maker that is called later with the server, so `listening` is copied into it. Once
// called, it binds, starts, prints the page's address and then tells `listening`, which may be an
// empty function.
scpi::ServerFaceMaker webFace(
    std::function<void(const std::string& address, std::uint16_t port)> listening) {
    return [listening](scpi::Server& server,
                       std::ostream& out) -> std::unique_ptr<scpi::ServerFace> {
        std::unique_ptr<WebServer> face;
        try {
            // Errors of address or port are given again with both named. The missing random source
            // in makeToken is a plain runtime_error and passes through with its own words.
            face = std::make_unique<WebServer>(server);
        } catch (const asio::system_error& e) {
            const auto& options = server.options().http;
            throw std::runtime_error("cannot listen for the web page on " + options.address + ":" +
                                     std::to_string(options.port) + ": " + e.code().message());
        }
        face->start();
        out << "web page on http://"
            << (face->address().find(':') != std::string::npos ? "[" + face->address() + "]"
                                                               : face->address())
            << ":" << face->port() << "/" << std::endl;
        if (listening) listening(face->address(), face->port());
        return face;
    };
}

}  // namespace web
