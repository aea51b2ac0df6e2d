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
#include <charconv>
#include <cstdlib>
#include <ostream>
#include <stdexcept>

#include "core/logarea.h"
#include "core/loglevel.h"
#include "core/printabletext.h"
#include "instrument/settingrules.h"
#include "scpi/connectionend.h"
#include "scpi/connectionstate.h"
#include "scpi/messagerunner.h"
#include "web/chartlibrary.h"

#if defined(__linux__)
#include <sys/random.h>
#endif

namespace web {

namespace {

// What a unit's status is read with: one program message through the command set, as a SCPI
// client would send it; the answers come back joined by ";" in this order.
constexpr std::string_view kStatusQueries =
    ":FREQ?;:POW?;:OUTP?;:STAT:QUES:COND?;:DIAG:TEMP?;:STAT:OPER:COND?;:FREQ:MODE?;:INIT:CONT?;"
    ":FREQ:STAR?;:FREQ:STOP?";
constexpr std::size_t kStatusAnswers = 10;
// The command set's answer to a query it could not answer.
constexpr std::string_view kNotANumber = "9.91E37";
constexpr std::uint16_t kYigUnlocked = 1 << 5;
constexpr std::uint16_t kReferenceUnlocked = 1 << 9;
constexpr std::uint16_t kSweeping = 1 << 3;
// After a refusal, what the client still sends is dropped for this long, up to this much.
constexpr std::chrono::seconds kDrainTime{2};
constexpr std::size_t kMostDrained = 256 * 1024;
// A page waits this long at most for another page's reading of the same unit.
constexpr std::chrono::seconds kLongestStatusWait{30};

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

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

std::optional<double> number(const std::string& text) {
    if (text.empty() || text == kNotANumber) return std::nullopt;
    double value = 0.0;
    const char* begin = text.data();
    if (*begin == '+') ++begin;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A number as a command's parameter: the shortest text that reads back the same.
std::string parameter(double value) {
    std::array<char, 64> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), result.ptr);
}

std::string commandOf(const WebAction& action) {
    switch (action.kind) {
        case WebAction::Kind::Frequency:
            return ":FREQ " + parameter(action.value) + " MHZ";
        case WebAction::Kind::Level:
            return ":POW " + parameter(action.value);
        case WebAction::Kind::Output:
            return action.on ? ":OUTP ON" : ":OUTP OFF";
        case WebAction::Kind::SweepStart:
            return ":INIT:CONT OFF;:ABOR;:FREQ:MODE SWE;:FREQ:STAR " + parameter(action.startMhz) +
                   " MHZ;:FREQ:STOP " + parameter(action.stopMhz) + " MHZ;:FREQ:STEP " +
                   parameter(action.stepMhz) + " MHZ;:SWE:DWEL " +
                   parameter(action.dwellMs / 1000.0);
        case WebAction::Kind::SweepStop:
            return ":INIT:CONT OFF;:ABOR;:FREQ:MODE CW";
    }
    return {};
}

// The code of a SCPI error as the queue gives it: "-222,..." is -222.
int errorCode(const std::string& error) {
    int code = 0;
    std::from_chars(error.data(), error.data() + error.size(), code);
    return code;
}

// The facts of a unit a refusal is worded with, read through the command set as a SCPI client
// would: Fmin and Fmax, and the level control's limits when the unit has the option.
constexpr std::string_view kFactsQueries = ":FREQ? MIN;:FREQ? MAX;*OPT?;:POW? MIN;:POW? MAX";
constexpr std::size_t kFactsAnswers = 5;
constexpr double kHertzPerMhz = 1e6;

std::vector<std::string> takeErrors(scpi::ConnectionState& state) {
    std::vector<std::string> errors;
    while (!state.status().errors().empty()) errors.push_back(state.status().errors().pop());
    return errors;
}

// What the page tells of a refused change, in its units and words; empty where the SCPI
// error says it best. The limits' words come from the instrument's rules, as every face's do.
std::string refusalWords(const WebAction& action, const std::vector<std::string>& errors,
                         const std::optional<instrument::UnitFacts>& facts, bool readOnly) {
    if (errors.empty()) return {};
    const int code = errorCode(errors.front());
    if (readOnly && code == -203) return std::string(kReadOnlyReason);
    if (code == -221) return "Stop the sweep first";
    if ((code != -222 && code != -241) || !facts) return {};
    using instrument::Setting;
    const instrument::SweepValues sweep{facts->fminMhz, facts->fmaxMhz, 50.0};
    std::optional<instrument::Refusal> refusal;
    switch (action.kind) {
        case WebAction::Kind::Frequency:
            refusal = instrument::check(Setting::Frequency, action.value, *facts, sweep).refusal;
            break;
        case WebAction::Kind::Level:
            refusal = instrument::check(Setting::Level, action.value, *facts, sweep).refusal;
            break;
        case WebAction::Kind::SweepStart: {
            instrument::LinearSweep planned;
            refusal = instrument::checkLinearSweep(action.startMhz, action.stopMhz, action.stepMhz,
                                                   *facts, planned);
            if (!refusal) {
                refusal = instrument::check(Setting::Dwell, action.dwellMs / 1000.0, *facts, sweep)
                              .refusal;
            }
            break;
        }
        default:
            break;
    }
    if (!refusal) return {};
    std::string words = refusal->words;
    if (!words.empty())
        words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
    return words;
}

}  // namespace

// The reading of one unit's status that the pages asking meanwhile share.
struct WebServer::Watch {
    std::string json;
    Clock::time_point taken;
    long long sequence = 0;
    bool reading = false;
    std::shared_ptr<asio::steady_timer> done;  // cancelled when the reading under way ends
};

struct WebServer::Connection {
    Connection(asio::ip::tcp::socket s, scpi::Acceptor::Slot held, HttpLimits limits)
        : socket(std::move(s)),
          slot(std::move(held)),
          reader(limits),
          deadline(socket.get_executor()) {}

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

std::string makeToken() {
    std::array<unsigned char, 32> bytes{};
#if defined(__linux__)
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random source for the web page's token");
        }
        filled += static_cast<std::size_t>(n);
    }
#else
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
        token += kHex[byte >> 4];
        token += kHex[byte & 0x0f];
    }
    return token;
}

WebServer::WebServer(scpi::Server& server)
    : m_server(server),
      m_address(server.options().http.address),
      m_acceptor(
          server.io(),
          asio::ip::tcp::endpoint(asio::ip::make_address(m_address), server.options().http.port),
          "web client", server.log(core::LogArea::web)),
      m_token(makeToken()),
      m_events(server) {
    m_port = m_acceptor.port();
    asio::error_code ec;
    const std::string name = asio::ip::host_name(ec);
    if (!ec) m_ownNames = ownNamesOf(name, scpi::reachableBeyondLoopback(m_address));
}

WebServer::~WebServer() {
    stop();
}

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
    m_lifetime.end();
    m_events.stop();
    m_acceptor.close();
    for (auto& weak : m_connectionList) {
        if (auto connection = weak.lock()) connection->close();
    }
    m_connectionList.clear();
    for (auto& [unit, watch] : m_watches) {
        if (watch->done) watch->done->cancel();
    }
}

void WebServer::startConnection(asio::ip::tcp::socket socket, scpi::Acceptor::Slot slot) {
    std::erase_if(m_connectionList, [](const auto& weak) { return weak.expired(); });
    auto connection =
        std::make_shared<Connection>(std::move(socket), std::move(slot), HttpLimits{});
    asio::error_code peerError;
    const auto peer = connection->socket.remote_endpoint(peerError);
    connection->peer = peerError ? std::string("?")
                                 : peer.address().to_string() + ":" + std::to_string(peer.port());
    m_peaks.connections = std::max(m_peaks.connections, m_acceptor.count());
    m_connectionList.push_back(connection);
    connection->deadline.start([weak = std::weak_ptr<Connection>(connection)](const std::string&) {
        if (const auto expired = weak.lock()) expired->close();
    });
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
            if (!begun && (reader.midRequest() || reader.ready())) {
                begun = true;
                connection->deadline.setAfter(kRequestTime, "a slow request");
            }
        }
        if (connection->closed || (!reader.ready() && !reader.failed())) break;
        HttpResponse response;
        bool keepAlive = true;
        bool headOnly = false;
        if (reader.failed()) {
            response = refusal(reader.failStatus(), reader.fault());
            keepAlive = false;
        } else {
            const HttpRequest request = reader.take();
            keepAlive = request.keepAlive;
            begun = reader.midRequest() || reader.ready();
            connection->deadline.clear();
            response = co_await answer(request, site);
            if (connection->closed) break;
            if (response.eventStream) {
                // The stream keeps the connection to its end.
                for (const auto& field : securityFields()) response.fields.push_back(field);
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
        if (begun) connection->deadline.setAfter(kRequestTime, "a slow request");
    }
    connection->close();
}

ServedAt WebServer::servedAt(const HttpRequest& request) const {
    ServedAt at;
    // The Host field has been checked: the server's address (or localhost) and its port.
    const std::size_t close = request.host.rfind(']');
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

std::vector<UnitRow> WebServer::rows() {
    m_server.refreshUnits();
    std::vector<UnitRow> rows;
    for (const auto& instrument : m_server.instruments()) {
        const auto& identity = instrument->identity();
        rows.push_back({identity.number, identity.model, identity.serial, identity.firmware,
                        identity.path, identity.present, identity.fmin, identity.fmax});
    }
    return rows;
}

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
            if (route.unit > static_cast<int>(m_server.instruments().size()))
                co_return refusal(404, "no such unit");
            if (route.headOnly) co_return content("text/event-stream", {});
            if (!m_events.admits()) {
                HttpResponse busy = refusal(503, "as many event streams as this server gives");
                busy.fields.emplace_back("Retry-After", "10");
                co_return busy;
            }
            HttpResponse stream;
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
    if (route.unit > static_cast<int>(units.size())) co_return refusal(404, "no such unit");
    const UnitRow& unit = units[static_cast<std::size_t>(route.unit - 1)];
    switch (route.kind) {
        case WebRoute::Kind::Unit:
            co_return content("text/html; charset=utf-8",
                              unitPage(unit, servedAt(request), m_token));
        case WebRoute::Kind::Status:
            co_return content("application/json", co_await status(route.unit));
        case WebRoute::Kind::Action: {
            const auto errors = co_await act(route.unit, route.action);
            std::optional<instrument::UnitFacts> facts;
            if (!errors.empty() &&
                (errorCode(errors.front()) == -222 || errorCode(errors.front()) == -241))
                facts = co_await unitFacts(route.unit);
            co_return content("application/json",
                              outcomeJson(errors, refusalWords(route.action, errors, facts,
                                                               m_server.options().readOnly)));
        }
        default:
            co_return refusal(404, "no such page");
    }
}

asio::awaitable<std::string> WebServer::status(int unit) {
    const auto face = m_lifetime.watch();
    auto& slot = m_watches[unit];
    if (!slot) slot = std::make_shared<Watch>();
    const std::shared_ptr<Watch> watch = slot;
    if (watch->reading) {
        const auto done = watch->done;
        asio::error_code ignored;
        co_await done->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        co_return watch->json;
    }
    if (!watch->json.empty() && Clock::now() - watch->taken < kStatusAge) co_return watch->json;
    watch->reading = true;
    watch->done = std::make_shared<asio::steady_timer>(m_server.io());
    watch->done->expires_after(kLongestStatusWait);
    UnitStatus reading = co_await readStatus(unit);
    if (face.ended()) co_return std::string();
    reading.sequence = ++watch->sequence;
    ++m_peaks.statusReadings;
    watch->json = statusJson(reading);
    watch->taken = Clock::now();
    watch->reading = false;
    watch->done->cancel();
    co_return watch->json;
}

asio::awaitable<UnitStatus> WebServer::readStatus(int unit) {
    const auto face = m_lifetime.watch();
    UnitStatus status;
    status.number = unit;
    auto state = std::make_shared<scpi::ConnectionState>();
    state->keepOwnStatus();
    state->selectUnit(unit);
    const auto answers = co_await scpi::runProgramMessage(
        m_server.commands(), state, kStatusQueries, m_server.options(), m_server.sessionPeaks(),
        [&face] { return face.ended(); });
    if (face.ended()) co_return status;
    const auto& instruments = m_server.instruments();
    status.present = unit <= static_cast<int>(instruments.size()) &&
                     instruments[static_cast<std::size_t>(unit - 1)]->identity().present;
    // A unit without the level control option has no level to show; that is no fault.
    for (std::string& error : takeErrors(*state)) {
        if (error.starts_with("-241,"))
            status.levelControl = false;
        else
            status.errors.push_back(std::move(error));
    }
    if (!answers) co_return status;
    const auto parts = split(*answers, ';');
    if (parts.size() != kStatusAnswers) co_return status;
    status.frequencyHz = number(parts[0]);
    status.levelDbm = number(parts[1]);
    if (parts[2] == "0" || parts[2] == "1") status.output = parts[2] == "1";
    if (const auto questionable = number(parts[3])) {
        const auto bits = static_cast<std::uint16_t>(*questionable);
        status.yigLocked = (bits & kYigUnlocked) == 0;
        status.referenceLocked = (bits & kReferenceUnlocked) == 0;
    }
    status.temperatureC = number(parts[4]);
    if (const auto operation = number(parts[5]))
        status.sweeping = (static_cast<std::uint16_t>(*operation) & kSweeping) != 0;
    status.mode = parts[6] == std::string(kNotANumber) ? std::string() : parts[6];
    status.continuous = parts[7] == "1";
    status.startHz = number(parts[8]);
    status.stopHz = number(parts[9]);
    co_return status;
}

asio::awaitable<std::vector<std::string>> WebServer::act(int unit, const WebAction& action) {
    const auto face = m_lifetime.watch();
    auto state = std::make_shared<scpi::ConnectionState>();
    state->keepOwnStatus();
    state->selectUnit(unit);
    co_await scpi::runProgramMessage(m_server.commands(), state, commandOf(action),
                                     m_server.options(), m_server.sessionPeaks(),
                                     [&face] { return face.ended(); });
    if (face.ended()) co_return std::vector<std::string>{};
    // A program message goes on past a refused command: the sweep starts only once all its
    // settings were taken, or it would run over the unit's earlier ones.
    if (action.kind == WebAction::Kind::SweepStart && state->status().errors().empty()) {
        co_await scpi::runProgramMessage(
            m_server.commands(), state, action.continuous ? ":INIT:CONT ON" : ":INIT",
            m_server.options(), m_server.sessionPeaks(), [&face] { return face.ended(); });
        if (face.ended()) co_return std::vector<std::string>{};
    }
    // The next page to ask reads the unit again.
    if (const auto watch = m_watches.find(unit); watch != m_watches.end())
        watch->second->taken = Clock::time_point();
    co_return takeErrors(*state);
}

asio::awaitable<std::vector<std::string>> WebServer::query(int unit, std::string_view queries,
                                                           std::size_t count) {
    const auto face = m_lifetime.watch();
    auto state = std::make_shared<scpi::ConnectionState>();
    state->keepOwnStatus();
    state->selectUnit(unit);
    const auto answers =
        co_await scpi::runProgramMessage(m_server.commands(), state, queries, m_server.options(),
                                         m_server.sessionPeaks(), [&face] { return face.ended(); });
    if (face.ended() || !answers) co_return std::vector<std::string>{};
    auto parts = split(*answers, ';');
    if (parts.size() != count) co_return std::vector<std::string>{};
    co_return parts;
}

asio::awaitable<std::optional<instrument::UnitFacts>> WebServer::unitFacts(int unit) {
    const auto parts = co_await query(unit, kFactsQueries, kFactsAnswers);
    if (parts.empty()) co_return std::nullopt;
    const auto fmin = number(parts[0]);
    const auto fmax = number(parts[1]);
    if (!fmin || !fmax) co_return std::nullopt;
    instrument::UnitFacts facts;
    facts.fminMhz = *fmin / kHertzPerMhz;
    facts.fmaxMhz = *fmax / kHertzPerMhz;
    facts.levelOption = parts[2] == "LEVEL";
    if (facts.levelOption) {
        facts.lminDb = number(parts[3]);
        facts.lmaxDb = number(parts[4]);
    }
    co_return facts;
}

asio::awaitable<Identification> WebServer::identify() {
    // Read as a client of the raw socket or inst0 reads it, so the two always agree.
    const auto parts = co_await query(1, "*IDN?", 1);
    Identification identity;
    if (parts.empty()) co_return identity;
    const auto fields = split(parts[0], ',');
    if (fields.size() != 4) co_return identity;
    identity.manufacturer = fields[0];
    identity.model = fields[1];
    identity.serial = fields[2];
    identity.firmware = fields[3];
    co_return identity;
}

scpi::ServerFaceMaker webFace(
    std::function<void(const std::string& address, std::uint16_t port)> listening) {
    return [listening](scpi::Server& server,
                       std::ostream& out) -> std::unique_ptr<scpi::ServerFace> {
        std::unique_ptr<WebServer> face;
        try {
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
