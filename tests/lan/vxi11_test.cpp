#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lan/rpcmessage.h"
#include "lan/rpcrecord.h"
#include "lan/xdr.h"
#include "vxi11client.h"
#include "vxi11fixture.h"

using namespace std::chrono_literals;
using Error = lan::vxi11::Error;
using P = lan::vxi11::Procedure;

namespace {

constexpr std::int32_t kEndReason = lan::vxi11::kReasonEnd;

// The raw socket's line client, to see that both faces share one instrument state.
class LineClient {
  public:
    explicit LineClient(std::uint16_t port) : m_socket(m_io) {
        m_socket.connect({asio::ip::make_address("127.0.0.1"), port});
    }
    std::string query(const std::string& line) {
        asio::write(m_socket, asio::buffer(line + "\n"));
        std::string answer;
        char c = 0;
        while (asio::read(m_socket, asio::buffer(&c, 1)) == 1 && c != '\n') answer += c;
        return answer;
    }
    void send(const std::string& line) { asio::write(m_socket, asio::buffer(line + "\n")); }

  private:
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
};

class Vxi11Server : public Vxi11Fixture {};

}  // namespace

TEST_F(Vxi11Server, LinksNameUnitsByNumberOrSerial) {
    startServer();
    struct Case {
        const char* device;
        Error error;
        const char* identity;  // the serial *IDN? names
    };
    const Case cases[] = {
        {"inst0", Error::None, "4711"},           {"INST1", Error::None, "4712"},
        {"inst_4712", Error::None, "4712"},       {"inst2", Error::InvalidAddress, ""},
        {"inst_9999", Error::InvalidAddress, ""}, {"inst", Error::InvalidAddress, ""},
        {"inst-1", Error::InvalidAddress, ""},    {"gpib0,1", Error::InvalidAddress, ""},
        {"inst00x", Error::InvalidAddress, ""},
    };
    Vxi11Client client(vxi11->corePort());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const auto link = client.createLink(c.device);
        EXPECT_EQ(link.error, c.error);
        if (c.error != Error::None) continue;
        EXPECT_EQ(link.abortPort, vxi11->abortPort());
        EXPECT_EQ(link.maxReceive, server->options().maxLineBytes);
        EXPECT_NE(client.query(link.id, "*IDN?").find(std::string(",") + c.identity + ","),
                  std::string::npos);
        EXPECT_EQ(client.linkCall(P::DestroyLink, link.id), Error::None);
        EXPECT_EQ(client.linkCall(P::DestroyLink, link.id), Error::InvalidLink);
    }
    EXPECT_EQ(onNetwork([this] { return vxi11->linkCount(); }), 0u);
}

TEST_F(Vxi11Server, LinksShareTheUnitsStateWithTheRawSocket) {
    startServer();
    Vxi11Client client(vxi11->corePort());
    LineClient line(server->port());
    const auto link = client.createLink("inst0");
    ASSERT_EQ(link.error, Error::None);

    ASSERT_EQ(client.write(link.id, "FREQ 3.5 GHZ\n"), Error::None);
    EXPECT_EQ(line.query("FREQ?"), "3.5E+09");
    // An error made on the raw socket is read over VXI-11, and is gone for both after.
    line.send("FREQ 99 GHZ");
    EXPECT_EQ(line.query("*OPC?"), "1");  // answered once the line before has run
    EXPECT_EQ(client.query(link.id, "SYST:ERR?").substr(0, 5), "-222,");
    EXPECT_EQ(line.query("SYST:ERR?"), "0,\"No error\"");
    // The status byte over VXI-11 is the unit's: the event summary the raw client enabled.
    line.send("*ESE 32;*SRE 32;BOGUS");
    EXPECT_EQ(line.query("*OPC?"), "1");
    const auto [error, stb] = client.readStatusByte(link.id);
    EXPECT_EQ(error, Error::None);
    EXPECT_EQ(stb & 0x64, 0x64);  // error available, event summary, master summary
    // Unit 2 over inst1 keeps its own frequency.
    const auto second = client.createLink("inst1");
    EXPECT_NE(client.query(second.id, "FREQ?"), "3.5E+09\n");
}

TEST_F(Vxi11Server, ReadsGiveOneAnswerEndedOnItsLastByte) {
    startServer();
    Vxi11Client client(vxi11->corePort());
    const auto link = client.createLink("inst0");
    ASSERT_EQ(link.error, Error::None);

    // Nothing asked: no answer will come, and the read says so at once.
    EXPECT_EQ(client.read(link.id).error, Error::IoTimeout);

    // Two lines, two answers, each ended (END) on its line feed; ";" joins a line's answers.
    ASSERT_EQ(client.write(link.id, "*IDN?;*OPC?\nSYST:ERR?\n"), Error::None);
    const auto first = client.read(link.id);
    EXPECT_EQ(first.reason, kEndReason);
    EXPECT_EQ(first.data.substr(first.data.size() - 3), ";1\n");
    const auto second = client.read(link.id);
    EXPECT_EQ(second.reason, kEndReason);
    EXPECT_EQ(second.data, "0,\"No error\"\n");

    // A message in pieces runs at its END; a short request gets the answer in pieces, the
    // request count the reason until the last.
    ASSERT_EQ(client.write(link.id, "*ID", 0), Error::None);
    ASSERT_EQ(client.write(link.id, "N?", lan::vxi11::kEnd), Error::None);
    std::string whole;
    for (;;) {
        const auto piece = client.read(link.id, 8);
        ASSERT_EQ(piece.error, Error::None);
        whole += piece.data;
        if (piece.reason & kEndReason) break;
        EXPECT_EQ(piece.reason, lan::vxi11::kReasonRequestCount);
        EXPECT_EQ(piece.data.size(), 8u);
    }
    EXPECT_EQ(whole.rfind("QUOR,QUOR-2-20,4711,", 0), 0u);
    EXPECT_EQ(whole.back(), '\n');

    // A termination character ends a read early.
    ASSERT_EQ(client.write(link.id, "*IDN?\n"), Error::None);
    const auto upToComma = client.read(link.id, 4096, 2000, lan::vxi11::kTermCharSet, ',');
    EXPECT_EQ(upToComma.data, "QUOR,");
    EXPECT_EQ(upToComma.reason, lan::vxi11::kReasonTermChar);

    // A new message drops what is left unread (IEEE 488.2's interrupted query): the rest of
    // that answer, and a whole answer a timed-out read gave up on, never come after it.
    EXPECT_EQ(client.query(link.id, "FREQ 2.5 GHZ;:FREQ?"), "2.5E+09\n");
    EXPECT_EQ(client.query(link.id, "SYST:ERR?"),
              "-410,\"Query INTERRUPTED;a new message came "
              "before the answer was read; the answer was "
              "dropped\"\n");
    EXPECT_EQ(client.query(link.id, "*ESR?"), "4\n");  // the query error bit
    ASSERT_EQ(client.write(link.id, "LIST:FREQ 2E9;:SWE:DWEL 0.3;:FREQ:MODE LIST;:INIT\n"),
              Error::None);
    ASSERT_EQ(client.write(link.id, "*OPC?\n"), Error::None);
    EXPECT_EQ(client.read(link.id, 4096, 50).error, Error::IoTimeout);
    EXPECT_EQ(client.query(link.id, "*IDN?").rfind("QUOR,", 0), 0u);
    EXPECT_EQ(client.query(link.id, "SYST:ERR?").rfind("-410,", 0), 0u);
}

TEST_F(Vxi11Server, ClearEndsAnOperationCompleteWaitAndDropsInputAndAnswers) {
    startServer();
    Vxi11Client client(vxi11->corePort());
    const auto link = client.createLink("inst0");
    ASSERT_EQ(client.write(link.id, "SWE:POIN 50;:SWE:DWEL 1;:FREQ:MODE SWE;:INIT\n"), Error::None);
    // *OPC? waits for the sweep's end, 50 s away; the next message waits behind it.
    ASSERT_EQ(client.write(link.id, "*OPC?;:FREQ:CW 3 GHZ\n"), Error::None);
    EXPECT_EQ(client.write(link.id, "*IDN?\n", lan::vxi11::kEnd, 100), Error::IoTimeout);

    ASSERT_EQ(client.generic(P::DeviceClear, link.id), Error::None);
    // The wait is over: a new message runs at once, and neither the cleared "1" nor the rest
    // of its line ever come.
    EXPECT_EQ(client.query(link.id, "*ESR?"), "0\n");
    EXPECT_EQ(client.read(link.id).error, Error::IoTimeout);
    const auto stb = client.readStatusByte(link.id);
    EXPECT_EQ(stb.second & 0x10, 0);  // no message available
    EXPECT_TRUE(onNetwork([this] { return server->instruments()[0]->sweep().running(); }));
    // Once the sweep ends the cleared message's wait is over too, and the rest of its line
    // (a frequency the sweep no longer holds back) still does not run.
    ASSERT_EQ(client.write(link.id, "ABOR\n"), Error::None);
    EXPECT_EQ(client.query(link.id, "*OPC?"), "1\n");
    EXPECT_NE(client.query(link.id, "FREQ?"), "3E+09\n");
    EXPECT_EQ(client.query(link.id, "SYST:ERR?"), "0,\"No error\"\n");

    // Input without its end is dropped too: what follows a clear is a message of its own.
    ASSERT_EQ(client.write(link.id, "*ID", 0), Error::None);
    ASSERT_EQ(client.generic(P::DeviceClear, link.id), Error::None);
    EXPECT_EQ(client.query(link.id, "N?"), "9.91E37\n");
}

// A device clear and an abort act on their own client's links: another link's *OPC on the same
// unit still completes, and another host's abort channel cannot reach a link.
TEST_F(Vxi11Server, ClearAndAbortActOnTheirOwnLinksOnly) {
    startServer();
    Vxi11Client first(vxi11->corePort());
    Vxi11Client second(vxi11->corePort());
    const auto waiting = first.createLink("inst0");
    const auto clearing = second.createLink("inst0");
    ASSERT_EQ(first.write(waiting.id, "LIST:FREQ 2.1E9,2.2E9;:SWE:DWEL 0.1;:FREQ:MODE LIST\n"),
              Error::None);
    EXPECT_EQ(first.query(waiting.id, "INIT;*OPC;*ESR?"), "0\n");  // pending
    ASSERT_EQ(second.generic(P::DeviceClear, clearing.id), Error::None);
    EXPECT_EQ(first.query(waiting.id, "*OPC?;*ESR?"), "1;1\n");
    // Its own link's clear ends it.
    EXPECT_EQ(first.query(waiting.id, "INIT;*OPC;*ESR?"), "0\n");
    ASSERT_EQ(first.generic(P::DeviceClear, waiting.id), Error::None);
    EXPECT_EQ(first.query(waiting.id, "*OPC?;*ESR?"), "1;0\n");

    Vxi11Client stranger(waiting.abortPort, "127.0.0.2");
    EXPECT_EQ(stranger.abort(waiting.id), Error::InvalidLink);
    Vxi11Client own(waiting.abortPort);
    EXPECT_EQ(own.abort(waiting.id), Error::None);
}

TEST_F(Vxi11Server, StatusByteShowsTheLinksOwnAnswerWaiting) {
    startServer();
    Vxi11Client client(vxi11->corePort());
    const auto link = client.createLink("inst0");
    EXPECT_EQ(client.readStatusByte(link.id), std::make_pair(Error::None, 0));
    ASSERT_EQ(client.write(link.id, "*IDN?\n"), Error::None);
    // The answer is made in the background; the status byte shows it once it is there.
    int stb = 0;
    for (int i = 0; i < 200 && (stb & 0x10) == 0; ++i) {
        stb = client.readStatusByte(link.id).second;
        if ((stb & 0x10) == 0) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(stb, 0x10);
    // Another link of the same unit has no answer waiting.
    Vxi11Client other(vxi11->corePort());
    const auto otherLink = other.createLink("inst0");
    EXPECT_EQ(other.readStatusByte(otherLink.id).second, 0);
    client.read(link.id);
    EXPECT_EQ(client.readStatusByte(link.id).second, 0);
    // Trigger runs *TRG through the command set, as a raw client's would: with no sweep armed
    // for a bus trigger it is ignored, and the unit's queue says so to every client.
    const auto sent = [this] {  // the fixture's link thread, not the VXI-11 link
        std::promise<std::size_t> count;
        this->link->post([&](usb::UsbLink&) { count.set_value(platform.commandLog().size()); });
        return count.get_future().get();
    };
    const auto before = sent();
    EXPECT_EQ(client.generic(P::DeviceTrigger, link.id), Error::None);
    EXPECT_EQ(client.query(link.id, "SYST:ERR?").rfind("-211,\"Trigger ignored;", 0), 0u);
    EXPECT_EQ(sent(), before);  // nothing reached a unit
}

// device_trigger steps a bus-triggered sweep as *TRG does: each call sends the next point and
// returns once the unit has answered it.
TEST_F(Vxi11Server, DeviceTriggerStepsABusTriggeredSweep) {
    startServer();
    Vxi11Client client(vxi11->corePort());
    const auto link = client.createLink("inst0");
    const auto commands = [this] {
        std::promise<std::vector<std::string>> list;
        this->link->post([&](usb::UsbLink&) {
            std::vector<std::string> sent;
            for (const auto& entry : platform.commandLog()) {
                if (entry.unit == 1) sent.push_back(entry.command);
            }
            list.set_value(sent);
        });
        return list.get_future().get();
    };
    ASSERT_EQ(client.write(link.id,
                           "LIST:FREQ 2.1 GHZ,2.2 GHZ;:FREQ:MODE LIST;:TRIG:SOUR BUS;"
                           ":INIT\n"),
              Error::None);
    EXPECT_EQ(client.query(link.id, "SYST:ERR?"), "0,\"No error\"\n");
    for (const char* expected : {"F2100", "F2200"}) {
        const auto before = commands().size();
        EXPECT_EQ(client.generic(P::DeviceTrigger, link.id), Error::None);
        const auto sent = commands();
        ASSERT_EQ(sent.size(), before + 1) << expected;
        EXPECT_EQ(sent.back(), expected);
        EXPECT_EQ(client.query(link.id, "SYST:ERR?"), "0,\"No error\"\n");
    }
    EXPECT_EQ(client.query(link.id, "*OPC?;:STAT:OPER:COND?"), "1;0\n");
}

TEST_F(Vxi11Server, LocksHoldBackOtherLinksUntilReleased) {
    startServer();
    Vxi11Client holder(vxi11->corePort());
    Vxi11Client other(vxi11->corePort());
    const auto held = holder.createLink("inst0");
    const auto waiting = other.createLink("inst_4711");
    const auto elsewhere = other.createLink("inst1");
    ASSERT_EQ(holder.lock(held.id), Error::None);
    EXPECT_EQ(holder.lock(held.id), Error::None);  // its own lock again

    struct Case {
        const char* what;
        std::uint32_t flags;
        std::uint32_t lockTimeoutMs;
    };
    for (const Case& c : {Case{"no wait", 0, 0}, Case{"wait 50 ms", lan::vxi11::kWaitLock, 50}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            other.write(waiting.id, "*IDN?\n", lan::vxi11::kEnd | c.flags, 1000, c.lockTimeoutMs),
            Error::LockedByAnotherLink);
        EXPECT_EQ(other.generic(P::DeviceClear, waiting.id, c.flags, c.lockTimeoutMs),
                  Error::LockedByAnotherLink);
        EXPECT_EQ(other.lock(waiting.id, c.flags, c.lockTimeoutMs), Error::LockedByAnotherLink);
        EXPECT_EQ(other.createLink("inst0", true, c.lockTimeoutMs).error,
                  Error::LockedByAnotherLink);
    }
    // Another unit is not held; the raw socket is not held back either.
    EXPECT_NE(other.query(elsewhere.id, "*IDN?").find("VELD"), std::string::npos);
    LineClient line(server->port());
    EXPECT_EQ(line.query("*OPC?"), "1");
    EXPECT_EQ(other.linkCall(P::DeviceUnlock, waiting.id), Error::NoLockHeld);

    // A waiting write goes on when the lock is released.
    other.sendCall(
        static_cast<std::uint32_t>(P::DeviceWrite),
        Vxi11Client::writeArguments(waiting.id, "*IDN?\n", lan::vxi11::kEnd | lan::vxi11::kWaitLock,
                                    1000, 10000));
    EXPECT_EQ(holder.linkCall(P::DeviceUnlock, held.id), Error::None);
    EXPECT_EQ(Vxi11Client::errorOf(other.receive()), Error::None);
    EXPECT_EQ(other.read(waiting.id).data.rfind("QUOR,", 0), 0u);

    // A lock goes with its connection.
    ASSERT_EQ(other.lock(waiting.id), Error::None);
    EXPECT_EQ(holder.lock(held.id), Error::LockedByAnotherLink);
    other.socket().close();
    EXPECT_EQ(holder.lock(held.id, lan::vxi11::kWaitLock, 5000), Error::None);
}

TEST_F(Vxi11Server, AbortEndsTheCallALinkWaitsIn) {
    startServer();
    Vxi11Client holder(vxi11->corePort());
    Vxi11Client client(vxi11->corePort());
    const auto held = holder.createLink("inst0");
    const auto link = client.createLink("inst0");
    ASSERT_EQ(holder.lock(held.id), Error::None);
    client.sendCall(static_cast<std::uint32_t>(P::DeviceWrite),
                    Vxi11Client::writeArguments(
                        link.id, "*IDN?\n", lan::vxi11::kEnd | lan::vxi11::kWaitLock, 1000, 60000));
    Vxi11Client abortChannel(link.abortPort);
    // The abort may come before the write has begun to wait; then it ends nothing, and is sent
    // again.
    Vxi11Client::Reply reply;
    for (int i = 0; i < 50 && reply.record.empty(); ++i) {
        EXPECT_EQ(abortChannel.abort(link.id), Error::None);
        reply = client.receive(100ms);
        if (reply.record == "<no reply>") reply.record.clear();
    }
    EXPECT_EQ(Vxi11Client::errorOf(reply), Error::Abort);
    EXPECT_EQ(abortChannel.abort(9999), Error::InvalidLink);
    // The core program is not served on the abort channel, nor the abort program on the core.
    EXPECT_EQ(abortChannel.createLink("inst0").error, Error::IoError);
    EXPECT_EQ(client.abort(link.id), Error::IoError);
}

TEST_F(Vxi11Server, HostileRecordsAreRefusedWithBoundedMemory) {
    scpi::ServerOptions options;
    options.vxi11.maxLinks = 8;
    startServer(options);
    using lan::XdrWriter;
    const std::uint32_t write = static_cast<std::uint32_t>(P::DeviceWrite);

    struct Case {
        const char* what;
        std::string bytes;
        bool closes;  // else: a reply, and the connection serves on
    };
    auto call = [](std::uint32_t procedure, const std::string& args,
                   std::uint32_t program = lan::vxi11::kCoreProgram, std::uint32_t version = 1) {
        return lan::frameRecord(lan::encodeCall(7, program, version, procedure, args));
    };
    XdrWriter huge;
    huge.i32(1).u32(1000).u32(0).u32(lan::vxi11::kEnd).u32(0xFFFFFFFFu);
    XdrWriter longName;
    longName.i32(1).boolean(false).u32(0).opaque(std::string(300, 'i'));
    XdrWriter notACall;
    notACall.u32(7).u32(1);
    XdrWriter badBool;
    badBool.i32(1).u32(7).u32(0).opaque("inst0");
    XdrWriter rpcV3;
    rpcV3.u32(7).u32(0).u32(3).u32(lan::vxi11::kCoreProgram);
    const std::vector<Case> cases = {
        {"a 4 GB write", call(write, huge.bytes()), false},
        {"a device name of 300 bytes", call(10, longName.bytes()), false},
        {"a bool of 7", call(10, badBool.bytes()), false},
        {"a cut-short read", call(12, "\x01\x02"), false},
        {"another program", call(0, "", 100000), false},
        {"another version", call(0, "", lan::vxi11::kCoreProgram, 2), false},
        {"an unknown procedure", call(99, ""), false},
        {"RPC version 3", lan::frameRecord(rpcV3.bytes()), false},
        {"a reply, not a call", lan::frameRecord(notACall.bytes()), true},
        {"a fragment of 2 GB", std::string("\x7F\xFF\xFF\xFF", 4) + "abc", true},
        {"a record beyond the limit in pieces",
         std::string("\x00\x00\x80\x00", 4) + std::string(0x8000, 'x') +
             std::string("\x00\x00\x80\x00", 4) + std::string(0x8000, 'x') +
             std::string("\x80\x00\x08\x00", 4),
         true},
        {"65 empty fragments",
         [] {
             std::string s;
             for (int i = 0; i < 65; ++i) s += std::string(4, '\0');
             return s;
         }(),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vxi11Client client(vxi11->corePort());
        client.sendBytes(c.bytes);
        const auto reply = client.receive();
        EXPECT_EQ(reply.closed, c.closes) << reply.record;
        if (c.closes) continue;
        EXPECT_FALSE(reply.results.has_value());
        EXPECT_EQ(reply.record.size() >= 24, true);
        // The connection serves on.
        const auto link = client.createLink("inst0");
        EXPECT_EQ(link.error, Error::None);
        client.linkCall(P::DestroyLink, link.id);
    }
    // A link never made, and a link of another connection, are not there.
    Vxi11Client owner(vxi11->corePort());
    Vxi11Client stranger(vxi11->corePort());
    const auto owned = owner.createLink("inst0");
    for (const std::int32_t id : {owned.id, 424242, -1}) {
        EXPECT_EQ(stranger.write(id, "*RST\n"), Error::InvalidLink);
        EXPECT_EQ(stranger.read(id).error, Error::InvalidLink);
        EXPECT_EQ(stranger.readStatusByte(id).first, Error::InvalidLink);
        EXPECT_EQ(stranger.linkCall(P::DestroyLink, id), Error::InvalidLink);
    }
    // Links beyond the cap are refused; thousands asked for cost nothing. One host holds half of
    // them (its connections together), and hosts beyond it the rest.
    const std::vector<std::string> batch(500, Vxi11Client::createLinkArguments("inst1"));
    auto refusedOf = [&batch](Vxi11Client& client) {
        std::size_t refused = 0;
        for (int round = 0; round < 20; ++round) {
            for (const auto& reply :
                 client.pipeline(static_cast<std::uint32_t>(P::CreateLink), batch)) {
                if (Vxi11Client::errorOf(reply) == Error::OutOfResources) ++refused;
            }
        }
        return refused;
    };
    EXPECT_EQ(refusedOf(stranger), 10000u - 3u);
    Vxi11Client otherHost(vxi11->corePort(), "127.0.0.2");
    Vxi11Client thirdHost(vxi11->corePort(), "127.0.0.3");
    EXPECT_EQ(refusedOf(otherHost) + refusedOf(thirdHost), 20000u - 4u);
    EXPECT_EQ(onNetwork([this] { return vxi11->peaks().links; }), 8u);
    EXPECT_LE(onNetwork([this] { return vxi11->peaks().recordBytes; }),
              server->options().maxLineBytes + lan::Vxi11Server::kRecordHeadroom);
    // A write longer than the limit is refused whole; the link serves on.
    EXPECT_EQ(owner.write(owned.id, std::string(server->options().maxLineBytes + 1, 'x')),
              Error::IoError);
    EXPECT_EQ(owner.query(owned.id, "*OPC?"), "1\n");
}

TEST_F(Vxi11Server, ARecordBegunAndNeverEndedClosesItsConnection) {
    startServer();
    Vxi11Client client(vxi11->corePort());
    client.sendBytes(std::string("\x80\x00\x01\x00", 4) + "half");
    EXPECT_TRUE(client.receive(lan::Vxi11Server::kRecordTime + 5s).closed);
    EXPECT_TRUE(logHas("a record begun was not finished"));
}

// A device name is the client's bytes: logged as one line, escaped as the wire trace escapes
// them, so it can neither forge another line ("unit 1 ... is gone") nor drive the terminal.
TEST_F(Vxi11Server, AHostileDeviceNameLogsOneEscapedLine) {
    startServer();
    Vxi11Client client(vxi11->corePort());
    const std::string hostile = "x\nquor serve: [usb] unit 1 (/dev/hidraw0) is gone\x1b[2J\\";
    EXPECT_EQ(client.createLink(hostile).error, Error::InvalidAddress);
    std::lock_guard lock(logMutex);
    std::vector<std::string> refusals;
    for (const auto& line : log) {
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << "a control byte in: " << line;
        }
        if (line.find("asked for no unit") != std::string::npos) refusals.push_back(line);
    }
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find("(\"x\\x0Aquor serve: [usb] unit 1 (/dev/hidraw0) is "
                               "gone\\x1B[2J\\\\\")"),
              std::string::npos)
        << refusals[0];
}

// A call that waits (for a lock, for an answer) ends when its client leaves: its link goes at
// once, and with it the connection's slot, however long the wait it asked for.
TEST_F(Vxi11Server, ACallThatWaitsEndsWhenItsClientLeaves) {
    startServer();
    Vxi11Client holder(vxi11->corePort());
    const auto held = holder.createLink("inst0", true);
    ASSERT_EQ(held.error, Error::None);
    // Unit 2 sweeps for a quarter of an hour: an *OPC? on it is answered at the sweep's end.
    LineClient raw(server->port());
    ASSERT_EQ(raw.query("INST:NSEL 2;:FREQ:STAR 1 GHZ;STOP 2 GHZ;STEP 1 MHZ;:SWE:DWEL 1;"
                        ":FREQ:MODE SWE;:INIT;:SYST:ERR?"),
              "0,\"No error\"");
    enum class Call { CreateLinkWithLock, DeviceLock, DeviceRead };
    for (const Call call : {Call::CreateLinkWithLock, Call::DeviceLock, Call::DeviceRead}) {
        SCOPED_TRACE(static_cast<int>(call));
        {
            Vxi11Client waiter(vxi11->corePort());
            if (call == Call::CreateLinkWithLock) {
                waiter.sendCall(static_cast<std::uint32_t>(P::CreateLink),
                                Vxi11Client::createLinkArguments("inst0", true, 0xffffffffu));
            } else if (call == Call::DeviceLock) {
                const auto link = waiter.createLink("inst0");
                waiter.sendCall(
                    static_cast<std::uint32_t>(P::DeviceLock),
                    Vxi11Client::genericArguments(link.id, lan::vxi11::kWaitLock, 0xffffffffu));
            } else {
                const auto link = waiter.createLink("inst1");
                ASSERT_EQ(waiter.write(link.id, "*OPC?\n"), Error::None);
                lan::XdrWriter args;
                args.i32(link.id).u32(4096).u32(0xffffffffu).u32(0).u32(0).u32('\n');
                waiter.sendCall(static_cast<std::uint32_t>(P::DeviceRead), args.take());
            }
            EXPECT_EQ(waiter.receive(200ms).record, "<no reply>");  // it waits
            ASSERT_EQ(onNetwork([this] { return vxi11->linkCount(); }), 2u);
        }
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (onNetwork([this] { return vxi11->connectionCount(); }) > 1 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(onNetwork([this] { return vxi11->connectionCount(); }), 1u);
        EXPECT_EQ(onNetwork([this] { return vxi11->linkCount(); }), 1u);
    }
    EXPECT_EQ(holder.query(held.id, "*OPC?"), "1\n");
    EXPECT_EQ(raw.query("ABOR;*OPC?"), "1");
}

// However long a wait a call asks for, it waits the server's longest and is answered then.
TEST_F(Vxi11Server, WaitsAreCapped) {
    scpi::ServerOptions options;
    options.vxi11.longestWait = 300ms;
    startServer(options);
    Vxi11Client holder(vxi11->corePort());
    Vxi11Client waiter(vxi11->corePort());
    const auto held = holder.createLink("inst0", true);
    const auto link = waiter.createLink("inst0");
    EXPECT_EQ(waiter.lock(link.id, lan::vxi11::kWaitLock, 0xffffffffu), Error::LockedByAnotherLink);
    EXPECT_EQ(waiter.createLink("inst0", true, 0xffffffffu).error, Error::LockedByAnotherLink);
    EXPECT_EQ(holder.query(held.id, "*OPC?"), "1\n");
}

// One host that fills the core channel, the abort channel and the links holds its share of
// each: another host still links, reads and aborts.
TEST_F(Vxi11Server, OneHostCannotKeepAnotherOut) {
    startServer();
    const std::size_t slots = server->maxClients();
    std::vector<std::unique_ptr<Vxi11Client>> core;
    std::vector<std::unique_ptr<Vxi11Client>> abort;
    for (std::size_t k = 0; k < slots; ++k) {
        core.push_back(std::make_unique<Vxi11Client>(vxi11->corePort()));
        abort.push_back(std::make_unique<Vxi11Client>(vxi11->abortPort()));
    }
    EXPECT_TRUE(core.back()->receive(2s).closed);
    EXPECT_TRUE(abort.back()->receive(2s).closed);
    // One connection of it asks for every link.
    std::size_t linked = 0;
    for (const auto& reply : core.front()->pipeline(
             static_cast<std::uint32_t>(P::CreateLink),
             std::vector<std::string>(server->options().vxi11.maxLinks,
                                      Vxi11Client::createLinkArguments("inst0")))) {
        if (Vxi11Client::errorOf(reply) == Error::None) ++linked;
    }
    EXPECT_EQ(linked, vxi11->maxLinksPerClient());
    EXPECT_LT(linked, server->options().vxi11.maxLinks);

    Vxi11Client other(vxi11->corePort(), "127.0.0.2");
    const auto link = other.createLink("inst1");
    ASSERT_EQ(link.error, Error::None);
    EXPECT_NE(other.query(link.id, "*IDN?").find("VELD"), std::string::npos);
    Vxi11Client otherAbort(link.abortPort, "127.0.0.2");
    EXPECT_EQ(otherAbort.abort(link.id), Error::None);
    EXPECT_TRUE(logHas("VXI-11 abort client 127.0.0.1 refused: already"));
}

// The idle time limit holds on both channels, as on the raw socket.
TEST_F(Vxi11Server, IdleTimeoutClosesSilentConnections) {
    scpi::ServerOptions options;
    options.idleTimeout = 1s;
    startServer(options);
    Vxi11Client client(vxi11->corePort());
    const auto link = client.createLink("inst0");
    Vxi11Client abortChannel(link.abortPort);
    EXPECT_TRUE(client.receive(4s).closed);
    EXPECT_TRUE(abortChannel.receive(4s).closed);
    EXPECT_TRUE(logHas("closed: idle for 1 s"));
    EXPECT_EQ(onNetwork([this] { return vxi11->linkCount(); }), 0u);
}
