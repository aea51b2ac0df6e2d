#include "lan/portmapper.h"

#include <gtest/gtest.h>

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "lan/rpcmessage.h"
#include "lan/rpcrecord.h"
#include "lan/xdr.h"
#include "vxi11client.h"
#include "vxi11fixture.h"

namespace {

// A portmapper of the test's own on a loopback port: answers SET, UNSET and GETPORT of version 2
// for one mapping, and records what it was asked.
class FakePortmapper {
  public:
    enum class Policy {
        TakesEverySet,       // a second SET replaces the mapping (some portmappers do)
        RefusesWhileMapped,  // as rpcbind does
        RefusesAll,
    };
    struct Request {
        std::uint32_t procedure;
        std::uint32_t program;
        std::uint32_t version;
        std::uint32_t protocol;
        std::uint32_t port;
    };
    static constexpr std::uint32_t kSet = 1;
    static constexpr std::uint32_t kUnset = 2;

    explicit FakePortmapper(Policy policy, std::uint16_t mapped = 0)
        : m_policy(policy), m_mapped(mapped), m_acceptor(m_io) {
        m_acceptor.open(asio::ip::tcp::v4());
        m_acceptor.bind({asio::ip::address_v4::loopback(), 0});
        m_acceptor.listen();
        m_thread = std::thread([this] { serve(); });
    }
    ~FakePortmapper() {
        m_stop = true;
        asio::error_code ignored;
        asio::io_context io;
        asio::ip::tcp::socket wake(io);
        wake.connect(m_acceptor.local_endpoint(), ignored);
        m_thread.join();
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    // The SET and UNSET calls, in order.
    std::vector<Request> changes() {
        std::lock_guard lock(m_mutex);
        std::vector<Request> changes;
        for (const Request& r : m_requests)
            if (r.procedure == kSet || r.procedure == kUnset) changes.push_back(r);
        return changes;
    }
    std::uint16_t mapped() {
        std::lock_guard lock(m_mutex);
        return m_mapped;
    }

  private:
    void serve() {
        while (!m_stop) {
            asio::ip::tcp::socket socket(m_io);
            asio::error_code ec;
            m_acceptor.accept(socket, ec);
            if (ec || m_stop) return;
            lan::RecordReader reader(4096, 4);
            std::array<char, 512> buffer{};
            while (!reader.hasRecord() && !reader.failed()) {
                const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
                if (ec) break;
                reader.take(std::string_view(buffer.data(), n));
            }
            if (!reader.hasRecord()) continue;
            const std::string record = reader.takeRecord();
            const auto decoded = lan::decodeCall(record);
            if (!std::holds_alternative<lan::RpcCall>(decoded)) continue;
            const auto& call = std::get<lan::RpcCall>(decoded);
            if (call.version != 2) {  // rpcbind's version 3 and 4 are not spoken here
                asio::write(
                    socket,
                    asio::buffer(lan::frameRecord(lan::programMismatchReply(call.xid, 2, 2))), ec);
                continue;
            }
            lan::XdrReader in(call.arguments);
            Request request{call.procedure, in.u32().value_or(0), in.u32().value_or(0),
                            in.u32().value_or(0), in.u32().value_or(0)};
            lan::XdrWriter result;
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request);
                if (call.procedure == kSet) {
                    const bool taken = m_policy == Policy::TakesEverySet ||
                                       (m_policy == Policy::RefusesWhileMapped && m_mapped == 0);
                    if (taken) m_mapped = static_cast<std::uint16_t>(request.port);
                    result.boolean(taken);
                } else if (call.procedure == kUnset) {
                    m_mapped = 0;
                    result.boolean(true);
                } else {
                    result.u32(m_mapped);
                }
            }
            asio::write(socket,
                        asio::buffer(lan::frameRecord(lan::acceptedReply(
                            call.xid, lan::rpc::AcceptStat::Success, result.bytes()))),
                        ec);
        }
    }

    Policy m_policy;
    std::uint16_t m_mapped;
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Request> m_requests;
};

lan::PortmapperRegistration registrationAt(std::uint16_t tcpPort) {
    lan::PortmapperRegistration registration(lan::vxi11::kCoreProgram, lan::vxi11::kVersion);
    registration.localSocket = "/nonexistent/rpcbind.sock";
    registration.tcpPort = tcpPort;
    return registration;
}

class Portmapper : public Vxi11Fixture {};

}  // namespace

TEST_F(Portmapper, TheCoreChannelIsMappedWhileServedAndTakenBackAtStop) {
    FakePortmapper portmapper(FakePortmapper::Policy::RefusesWhileMapped);
    startServer({}, registrationAt(portmapper.port()));
    EXPECT_TRUE(vxi11->registeredWithPortmapper());
    const std::uint16_t core = vxi11->corePort();
    stopServer();
    const auto requests = portmapper.changes();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].procedure, 1u);  // SET
    EXPECT_EQ(requests[0].program, lan::vxi11::kCoreProgram);
    EXPECT_EQ(requests[0].version, 1u);
    EXPECT_EQ(requests[0].protocol, 6u);  // TCP
    EXPECT_EQ(requests[0].port, core);
    EXPECT_EQ(requests[1].procedure, 2u);  // UNSET
}

// Without a mapping the log says why, and the core channel serves clients given its port.
TEST_F(Portmapper, NoneRunning) {
    startServer({}, registrationAt(1));  // nothing listens at loopback port 1: refused at once
    EXPECT_FALSE(vxi11->registeredWithPortmapper());
    EXPECT_TRUE(logHas("no portmapper answers at 127.0.0.1:1"));
    EXPECT_TRUE(logHas("they must be given port " + std::to_string(vxi11->corePort())));
    Vxi11Client client(vxi11->corePort());
    EXPECT_EQ(client.createLink("inst0").error, lan::vxi11::Error::None);
}

TEST_F(Portmapper, ItRefusesTheMapping) {
    FakePortmapper portmapper(FakePortmapper::Policy::RefusesAll);
    startServer({}, registrationAt(portmapper.port()));
    EXPECT_FALSE(vxi11->registeredWithPortmapper());
    EXPECT_TRUE(logHas("refused the mapping"));
    Vxi11Client client(vxi11->corePort());
    EXPECT_EQ(client.createLink("inst0").error, lan::vxi11::Error::None);
    stopServer();
    EXPECT_EQ(portmapper.changes().size(), 1u);  // nothing to take back
}

// A second server on this machine leaves the mapping of a server that answers there, even with
// a portmapper that would take its SET, and says so; a mapping where nothing answers (a server
// that ended without taking it back) it replaces, even with one that refuses a second SET.
TEST_F(Portmapper, ALiveMappingIsKeptAndADeadOneReplaced) {
    FakePortmapper portmapper(FakePortmapper::Policy::TakesEverySet);
    startServer({}, registrationAt(portmapper.port()));
    const std::uint16_t first = vxi11->corePort();
    ASSERT_EQ(portmapper.mapped(), first);
    auto second = registrationAt(portmapper.port());
    const auto kept = second.set("127.0.0.1", 1);
    EXPECT_FALSE(kept.mapped);
    EXPECT_NE(kept.detail.find("port " + std::to_string(first) +
                               " at 127.0.0.1, where another VXI-11 server answers"),
              std::string::npos)
        << kept.detail;
    EXPECT_EQ(portmapper.mapped(), first);
    second.unset();
    EXPECT_EQ(portmapper.mapped(), first);

    // Port 1 of loopback: nothing listens there.
    FakePortmapper stale(FakePortmapper::Policy::RefusesWhileMapped, 1);
    auto third = registrationAt(stale.port());
    const auto replaced = third.set("127.0.0.1", first);
    EXPECT_TRUE(replaced.mapped);
    EXPECT_NE(replaced.detail.find("mapping to port 1, where nothing answers"), std::string::npos)
        << replaced.detail;
    EXPECT_EQ(stale.mapped(), first);
    third.unset();
    EXPECT_EQ(stale.mapped(), 0);
}
