#include "lan/portmapper.h"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <charconv>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "lan/rpcmessage.h"
#include "lan/rpcrecord.h"
#include "lan/xdr.h"

#if defined(ASIO_HAS_LOCAL_SOCKETS) && !defined(_WIN32)
#include <unistd.h>

#include <asio/local/stream_protocol.hpp>
#define QUOR_PORTMAPPER_LOCAL 1
#endif

namespace lan {

namespace {

constexpr std::uint32_t kPortmapperProgram = 100000;
// Version 2 (the portmapper's own) over TCP; version 3 (rpcbind's) over the local socket.
constexpr std::uint32_t kPortmapperVersion = 2;
constexpr std::uint32_t kRpcbindVersion = 3;
constexpr std::uint32_t kSet = 1;
constexpr std::uint32_t kUnset = 2;
// GETPORT (version 2) and GETADDR (version 3) share the procedure number.
constexpr std::uint32_t kLookUp = 3;
constexpr std::uint32_t kNull = 0;
constexpr std::uint32_t kProtocolTcp = 6;
constexpr std::size_t kLongestReply = 4096;

// One call and its reply over a new connection, given up after `limit`; the reply's results, or
// nullopt with `fault` saying why.
template <typename Socket>
std::optional<std::string> callOnce(const typename Socket::endpoint_type& endpoint,
                                    const std::string& call, std::uint32_t xid,
                                    std::chrono::milliseconds limit, std::string& fault) {
    asio::io_context io(1);
    Socket socket(io);
    std::optional<std::string> reply;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await socket.async_connect(endpoint, asio::use_awaitable);
            co_await asio::async_write(socket, asio::buffer(frameRecord(call)),
                                       asio::use_awaitable);
            RecordReader reader(kLongestReply, 4);
            std::array<char, 512> buffer{};
            while (!reader.hasRecord() && !reader.failed()) {
                const std::size_t n =
                    co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
                reader.take(std::string_view(buffer.data(), n));
            }
            if (reader.failed()) {
                fault = "its answer was " + reader.fault();
                co_return;
            }
            const std::string record = reader.takeRecord();
            if (const auto results = decodeSuccessfulReply(record, xid)) {
                reply = std::string(*results);
            } else {
                fault = "it refused the call";
            }
        },
        [&](std::exception_ptr error) {
            if (!error) return;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                fault = e.what();
            }
        });
    io.run_for(limit);
    if (!io.stopped()) {
        fault = "no answer within " + std::to_string(limit.count()) + " ms";
        asio::error_code ignored;
        socket.close(ignored);
        io.run();
    }
    return reply;
}

// The answer of SET and UNSET: an XDR bool.
bool granted(const std::optional<std::string>& results) {
    if (!results) return false;
    XdrReader in(*results);
    const auto yes = in.boolean();
    return yes && *yes;
}

std::uint32_t nextXid() {
    static std::uint32_t xid =
        static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return ++xid;
}

#if defined(QUOR_PORTMAPPER_LOCAL)
// rpcbind's universal address of an IPv4 address and port: "h1.h2.h3.h4.p1.p2".
std::string universalAddress(const std::string& address, std::uint16_t port) {
    return address + "." + std::to_string(port >> 8) + "." + std::to_string(port & 0xFF);
}
#endif

// The address and port of a universal address; nullopt for anything else.
std::optional<std::pair<std::string, std::uint16_t>> fromUniversalAddress(std::string_view text) {
    const std::size_t low = text.rfind('.');
    if (low == std::string_view::npos || low == 0) return std::nullopt;
    const std::size_t high = text.rfind('.', low - 1);
    if (high == std::string_view::npos) return std::nullopt;
    unsigned highByte = 256;
    unsigned lowByte = 256;
    const auto a = std::from_chars(text.data() + high + 1, text.data() + low, highByte);
    const auto b = std::from_chars(text.data() + low + 1, text.data() + text.size(), lowByte);
    if (a.ec != std::errc() || a.ptr != text.data() + low || b.ec != std::errc() ||
        b.ptr != text.data() + text.size() || highByte > 255 || lowByte > 255)
        return std::nullopt;
    asio::error_code ec;
    const auto address = asio::ip::make_address_v4(std::string(text.substr(0, high)), ec);
    if (ec) return std::nullopt;
    return std::pair{address.to_string(), static_cast<std::uint16_t>(highByte << 8 | lowByte)};
}

// Whether the program answers an RPC NULL call at the address and port within `limit`: a server
// that is alive there, not a mapping left behind by one that ended.
bool programAnswers(const std::string& address, std::uint16_t port, std::uint32_t program,
                    std::uint32_t version, std::chrono::milliseconds limit) {
    asio::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec) return false;
    const std::uint32_t xid = nextXid();
    std::string fault;
    return callOnce<asio::ip::tcp::socket>(asio::ip::tcp::endpoint(ip, port),
                                           encodeCall(xid, program, version, kNull, {}), xid, limit,
                                           fault)
        .has_value();
}

}  // namespace

std::optional<PortmapperRegistration::Mapping> PortmapperRegistration::currentMapping(
    const std::string& ownAddress) const {
    const asio::ip::tcp::endpoint portmapper(asio::ip::address_v4::loopback(), tcpPort);
    std::string fault;
    {
        // rpcbind's GETADDR gives the address the server told it; over TCP, since over the local
        // socket it answers an address of the caller's transport, which has none.
        const std::uint32_t xid = nextXid();
        XdrWriter args;
        args.u32(m_program).u32(m_version).opaque("tcp").opaque("").opaque("");
        const auto reply = callOnce<asio::ip::tcp::socket>(
            portmapper, encodeCall(xid, kPortmapperProgram, kRpcbindVersion, kLookUp, args.bytes()),
            xid, m_limit, fault);
        if (reply) {
            XdrReader in(*reply);
            const auto text = in.opaque(256);
            if (!text) return std::nullopt;
            if (text->empty()) return Mapping{};
            const auto where = fromUniversalAddress(*text);
            if (!where) return std::nullopt;
            Mapping mapping{{where->first}, where->second};
            if (mapping.addresses[0] == "0.0.0.0") mapping.addresses[0] = "127.0.0.1";
            return mapping;
        }
    }
    // A portmapper of version 2 only maps a port without an address: the server is looked for
    // on loopback and where this one listens.
    const std::uint32_t xid = nextXid();
    XdrWriter args;
    args.u32(m_program).u32(m_version).u32(kProtocolTcp).u32(0);
    const auto reply = callOnce<asio::ip::tcp::socket>(
        portmapper, encodeCall(xid, kPortmapperProgram, kPortmapperVersion, kLookUp, args.bytes()),
        xid, m_limit, fault);
    if (!reply) return std::nullopt;
    XdrReader in(*reply);
    const auto port = in.u32();
    if (!port || *port > 0xFFFF) return std::nullopt;
    Mapping mapping{{"127.0.0.1"}, static_cast<std::uint16_t>(*port)};
    if (ownAddress != "127.0.0.1" && ownAddress != "0.0.0.0")
        mapping.addresses.push_back(ownAddress);
    return mapping;
}

PortmapperRegistration::Result PortmapperRegistration::set(const std::string& address,
                                                           std::uint16_t port) {
    Result result;
    // A portmapper that takes a second SET would send the clients of a server that runs on to
    // this one without a word; one that refuses it keeps a dead server's mapping for ever.
    if (const auto current = currentMapping(address); current && current->port != 0) {
        for (const std::string& at : current->addresses) {
            if (programAnswers(at, current->port, m_program, m_version, m_limit)) {
                result.detail = "the portmapper sends them to port " +
                                std::to_string(current->port) + " at " + at +
                                ", where another VXI-11 server answers (a second quor serve on "
                                "this machine?); that mapping is left as it is";
                return result;
            }
        }
        removeMapping();
        result.detail = "the portmapper's mapping to port " + std::to_string(current->port) +
                        ", where nothing answers (a server that ended without taking it back), "
                        "is replaced";
    }
    std::string localFault;
#if defined(QUOR_PORTMAPPER_LOCAL)
    {
        const std::uint32_t xid = nextXid();
        XdrWriter args;
        args.u32(m_program).u32(m_version).opaque("tcp").opaque(universalAddress(address, port));
        args.opaque(std::to_string(::geteuid()));
        const auto reply = callOnce<asio::local::stream_protocol::socket>(
            asio::local::stream_protocol::endpoint(localSocket),
            encodeCall(xid, kPortmapperProgram, kRpcbindVersion, kSet, args.bytes()), xid, m_limit,
            localFault);
        if (granted(reply)) {
            m_set = true;
            m_setOverLocal = true;
            result.mapped = true;
            return result;
        }
        if (reply) {
            result.detail = "rpcbind (" + localSocket +
                            ") refused the mapping: it maps the program already (another "
                            "server, or one that ended without taking its mapping back)";
            return result;
        }
    }
#else
    (void)address;
#endif
    const std::uint32_t xid = nextXid();
    XdrWriter args;
    args.u32(m_program).u32(m_version).u32(kProtocolTcp).u32(port);
    std::string tcpFault;
    const auto reply = callOnce<asio::ip::tcp::socket>(
        asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), tcpPort),
        encodeCall(xid, kPortmapperProgram, kPortmapperVersion, kSet, args.bytes()), xid, m_limit,
        tcpFault);
    if (granted(reply)) {
        m_set = true;
        m_setOverLocal = false;
        result.mapped = true;
        return result;
    }
    result.detail = reply ? "the portmapper at 127.0.0.1:" + std::to_string(tcpPort) +
                                " refused the mapping (it maps the program already)"
                          : "no portmapper answers at 127.0.0.1:" + std::to_string(tcpPort) + " (" +
                                tcpFault + ")";
    if (!localFault.empty()) result.detail += " nor at " + localSocket + " (" + localFault + ")";
    return result;
}

void PortmapperRegistration::unset() {
    if (!m_set) return;
    m_set = false;
    removeMapping(m_setOverLocal);
}

void PortmapperRegistration::removeMapping(bool overLocal) {
    const std::uint32_t xid = nextXid();
    std::string fault;
#if defined(QUOR_PORTMAPPER_LOCAL)
    if (overLocal) {
        XdrWriter args;
        args.u32(m_program).u32(m_version).opaque("tcp").opaque("").opaque(
            std::to_string(::geteuid()));
        if (callOnce<asio::local::stream_protocol::socket>(
                asio::local::stream_protocol::endpoint(localSocket),
                encodeCall(xid, kPortmapperProgram, kRpcbindVersion, kUnset, args.bytes()), xid,
                m_limit, fault))
            return;
    }
#else
    (void)overLocal;
#endif
    XdrWriter args;
    args.u32(m_program).u32(m_version).u32(kProtocolTcp).u32(0);
    callOnce<asio::ip::tcp::socket>(
        asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), tcpPort),
        encodeCall(xid, kPortmapperProgram, kPortmapperVersion, kUnset, args.bytes()), xid, m_limit,
        fault);
}

}  // namespace lan
