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

// A portmapper of the test's own on a loopback port: answers SET and UNSET of version 2 and
// records what it was asked; `grant` says whether a SET is taken.
class FakePortmapper {
  public:
    struct Request {
        std::uint32_t procedure;
        std::uint32_t program;
        std::uint32_t version;
        std::uint32_t protocol;
        std::uint32_t port;
    };

    explicit FakePortmapper(bool grant) : m_grant(grant), m_acceptor(m_io) {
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
    std::vector<Request> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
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
            lan::XdrReader in(call.arguments);
            Request request{call.procedure, in.u32().value_or(0), in.u32().value_or(0),
                            in.u32().value_or(0), in.u32().value_or(0)};
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request);
            }
            lan::XdrWriter result;
            result.boolean(call.procedure == 2 || m_grant);
            asio::write(socket,
                        asio::buffer(lan::frameRecord(lan::acceptedReply(
                            call.xid, lan::rpc::AcceptStat::Success, result.bytes()))),
                        ec);
        }
    }

    bool m_grant;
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
    FakePortmapper portmapper(true);
    startServer({}, registrationAt(portmapper.port()));
    EXPECT_TRUE(vxi11->registeredWithPortmapper());
    const std::uint16_t core = vxi11->corePort();
    stopServer();
    const auto requests = portmapper.requests();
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
    FakePortmapper portmapper(false);
    startServer({}, registrationAt(portmapper.port()));
    EXPECT_FALSE(vxi11->registeredWithPortmapper());
    EXPECT_TRUE(logHas("refused the mapping"));
    Vxi11Client client(vxi11->corePort());
    EXPECT_EQ(client.createLink("inst0").error, lan::vxi11::Error::None);
    stopServer();
    EXPECT_EQ(portmapper.requests().size(), 1u);  // nothing to take back
}
