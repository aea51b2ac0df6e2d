#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lan/rpcmessage.h"
#include "lan/rpcrecord.h"
#include "lan/vxi11protocol.h"
#include "lan/xdr.h"

// A blocking VXI-11 client for the tests, written from the protocol's structures; every wait is
// bounded, so a missing reply fails a test rather than hanging it.
class Vxi11Client {
  public:
    using Error = lan::vxi11::Error;
    using P = lan::vxi11::Procedure;
    // After a timeout the record is the text "<no reply>"; after a close it is empty. A record
    // without results is a refusal or the answer to another xid.
    struct Reply {
        std::string record;                  // the whole reply message
        std::optional<std::string> results;  // the results of a successful call
        bool closed = false;                 // the server closed the connection instead
    };
    struct Link {
        Error error = Error::None;
        std::int32_t id = 0;
        std::uint16_t abortPort = 0;
        std::uint32_t maxReceive = 0;
    };
    struct ReadResult {
        Error error = Error::None;
        std::int32_t reason = 0;
        std::string data;
    };

    // `from`: the loopback address the client connects from, as another host would.
    explicit Vxi11Client(std::uint16_t port, const std::string& from = "127.0.0.1")
        : m_socket(m_io) {
        m_socket.open(asio::ip::tcp::v4());
        m_socket.bind({asio::ip::make_address(from), 0});
        m_socket.connect({asio::ip::make_address("127.0.0.1"), port});
    }

    // Sends raw bytes as they are.
    void sendBytes(const std::string& bytes) { asio::write(m_socket, asio::buffer(bytes)); }
    // Sends without waiting, so a test can act on another connection while the server holds the
    // call back. Only the latest xid is remembered: take this call's reply before sending the
    // next, or use pipeline().
    void sendCall(std::uint32_t procedure, const std::string& arguments,
                  std::uint32_t program = lan::vxi11::kCoreProgram,
                  std::uint32_t version = lan::vxi11::kVersion) {
        m_xid = m_nextXid++;
        sendBytes(lan::frameRecord(lan::encodeCall(m_xid, program, version, procedure, arguments)));
    }
    // The next reply record; bytes read beyond it are kept for the next.
    Reply receive(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        Reply reply;
        char buffer[4096];
        bool done = false;
        asio::error_code error;
        // Feeds the reader until it has one whole record and puts the rest in m_pending. The
        // reader must be emptied with takeRecord() before it is given more.
        auto feed = [&](std::string_view bytes) {
            while (!bytes.empty() && !m_reader.hasRecord())
                bytes.remove_prefix(m_reader.take(bytes));
            m_pending = std::string(bytes);
            done = m_reader.hasRecord();
        };
        // The exchange empties m_pending first, because feed() assigns to it while still viewing
        // the old bytes. Those live in the temporary until the call ends. They may already hold a
        // whole record, and then the socket is not read at all.
        feed(std::exchange(m_pending, std::string()));
        std::function<void()> readMore = [&] {
            m_socket.async_read_some(asio::buffer(buffer), [&](asio::error_code ec, std::size_t n) {
                if (ec) {
                    error = ec;
                    done = true;
                    return;
                }
                feed(std::string_view(buffer, n));
                if (!done) readMore();
            });
        };
        if (!done) {
            readMore();
            // An io_context that ran out of work stays stopped, and run_for() would return at once
            // without this.
            m_io.restart();
            m_io.run_for(limit);
        }
        if (!done) {
            // The pending read's handler refers to this call's locals, so it must be cancelled and
            // run before they go out of scope. A partly read record stays in m_reader, and a later
            // receive() can finish it.
            m_socket.cancel();
            m_io.restart();
            m_io.run();
            reply.record = "<no reply>";
            return reply;
        }
        // An end of stream and a connection error alike count as closed.
        if (error) {
            reply.closed = true;
            return reply;
        }
        reply.record = m_reader.takeRecord();
        if (const auto results = lan::decodeSuccessfulReply(reply.record, m_xid))
            reply.results = std::string(*results);
        return reply;
    }
    // Calls sent at once, their replies read after: many calls in few round trips.
    std::vector<Reply> pipeline(std::uint32_t procedure,
                                const std::vector<std::string>& arguments) {
        std::string records;
        // Xids run on from here: with m_nextXid at 100, three calls get 100, 101 and 102, and
        // reply i is decoded against 100 + i. This needs replies in call order and none left over
        // from an earlier call.
        const std::uint32_t first = m_nextXid;
        for (const std::string& args : arguments) {
            records += lan::frameRecord(lan::encodeCall(m_nextXid++, lan::vxi11::kCoreProgram,
                                                        lan::vxi11::kVersion, procedure, args));
        }
        sendBytes(records);
        std::vector<Reply> replies;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            m_xid = first + static_cast<std::uint32_t>(i);
            replies.push_back(receive());
        }
        return replies;
    }
    // The wait is receive()'s default of 5 s, so the timeouts sent to the server should add up to
    // less, or its own answer may come too late.
    Reply call(std::uint32_t procedure, const std::string& arguments,
               std::uint32_t program = lan::vxi11::kCoreProgram,
               std::uint32_t version = lan::vxi11::kVersion) {
        sendCall(procedure, arguments, program, version);
        return receive();
    }

    static std::string createLinkArguments(const std::string& device, bool lock = false,
                                           std::uint32_t lockTimeoutMs = 0) {
        lan::XdrWriter args;
        args.i32(1).boolean(lock).u32(lockTimeoutMs).opaque(device);
        return args.take();
    }
    Link createLink(const std::string& device, bool lock = false, std::uint32_t lockTimeoutMs = 0) {
        const Reply reply =
            call(proc(P::CreateLink), createLinkArguments(device, lock, lockTimeoutMs));
        Link link;
        // A timeout, a closed connection and an RPC refusal all end here, and look the same as an
        // IoError the server itself sent.
        if (!reply.results) {
            link.error = Error::IoError;
            return link;
        }
        lan::XdrReader in(*reply.results);
        // If the word is missing the error becomes -1, so a cut-short reply does not pass for
        // success, which VXI-11 codes as 0.
        link.error = static_cast<Error>(in.i32().value_or(-1));
        link.id = in.i32().value_or(0);
        link.abortPort = static_cast<std::uint16_t>(in.u32().value_or(0));
        link.maxReceive = in.u32().value_or(0);
        return link;
    }
    // The io timeout comes before the lock timeout and the flags here, but last in
    // genericArguments(). All three are plain 32-bit words, so a swap would compile and be sent
    // unnoticed.
    static std::string writeArguments(std::int32_t link, const std::string& data,
                                      std::uint32_t flags = lan::vxi11::kEnd,
                                      std::uint32_t ioTimeoutMs = 2000,
                                      std::uint32_t lockTimeoutMs = 0) {
        lan::XdrWriter args;
        args.i32(link).u32(ioTimeoutMs).u32(lockTimeoutMs).u32(flags).opaque(data);
        return args.take();
    }
    Error write(std::int32_t link, const std::string& data, std::uint32_t flags = lan::vxi11::kEnd,
                std::uint32_t ioTimeoutMs = 2000, std::uint32_t lockTimeoutMs = 0) {
        return errorOf(call(proc(P::DeviceWrite),
                            writeArguments(link, data, flags, ioTimeoutMs, lockTimeoutMs)));
    }
    ReadResult read(std::int32_t link, std::uint32_t requestSize = 4096,
                    std::uint32_t ioTimeoutMs = 2000, std::uint32_t flags = 0,
                    char termChar = '\n') {
        // The fourth word, the lock timeout, is fixed at 0. The character goes through unsigned
        // char because a negative char would otherwise be sign-extended to a large number.
        lan::XdrWriter args;
        args.i32(link)
            .u32(requestSize)
            .u32(ioTimeoutMs)
            .u32(0)
            .u32(flags)
            .u32(static_cast<unsigned char>(termChar));
        const Reply reply = call(proc(P::DeviceRead), args.take());
        ReadResult result;
        if (!reply.results) {
            result.error = Error::IoError;
            return result;
        }
        lan::XdrReader in(*reply.results);
        result.error = static_cast<Error>(in.i32().value_or(-1));
        result.reason = in.i32().value_or(0);
        result.data = std::string(in.opaque(1 << 22).value_or(""));
        return result;
    }
    // Failures come back as text in angle brackets, so a failed comparison shows the error code.
    // It reads once, for up to 4096 bytes, and keeps the answer's line feed.
    std::string query(std::int32_t link, const std::string& message) {
        const Error error = write(link, message + "\n");
        if (error != Error::None) return "<write error " + std::to_string(int(error)) + ">";
        const ReadResult result = read(link);
        if (result.error != Error::None)
            return "<read error " + std::to_string(int(result.error)) + ">";
        return result.data;
    }
    static std::string genericArguments(std::int32_t link, std::uint32_t flags = 0,
                                        std::uint32_t lockTimeoutMs = 0,
                                        std::uint32_t ioTimeoutMs = 2000) {
        lan::XdrWriter args;
        args.i32(link).u32(flags).u32(lockTimeoutMs).u32(ioTimeoutMs);
        return args.take();
    }
    Error generic(P procedure, std::int32_t link, std::uint32_t flags = 0,
                  std::uint32_t lockTimeoutMs = 0) {
        return errorOf(call(proc(procedure), genericArguments(link, flags, lockTimeoutMs)));
    }
    // Without results the byte is given as -1, which no status byte can be.
    std::pair<Error, int> readStatusByte(std::int32_t link) {
        const Reply reply = call(proc(P::DeviceReadStb), genericArguments(link));
        if (!reply.results) return {Error::IoError, -1};
        lan::XdrReader in(*reply.results);
        const auto error = static_cast<Error>(in.i32().value_or(-1));
        return {error, static_cast<int>(in.u32().value_or(0))};
    }
    Error lock(std::int32_t link, std::uint32_t flags = 0, std::uint32_t lockTimeoutMs = 0) {
        lan::XdrWriter args;
        args.i32(link).u32(flags).u32(lockTimeoutMs);
        return errorOf(call(proc(P::DeviceLock), args.take()));
    }
    // Serves the procedures whose only argument is the link, such as DestroyLink and DeviceUnlock.
    Error linkCall(P procedure, std::int32_t link,
                   std::uint32_t program = lan::vxi11::kCoreProgram) {
        lan::XdrWriter args;
        args.i32(link);
        return errorOf(call(static_cast<std::uint32_t>(procedure), args.take(), program));
    }
    // Works only on a client connected to the link's abortPort, with the id that createLink() got
    // on the core connection.
    Error abort(std::int32_t link) {
        lan::XdrWriter args;
        args.i32(link);
        return errorOf(call(lan::vxi11::kDeviceAbort, args.take(), lan::vxi11::kAbortProgram));
    }
    // Relies on the error code being the first word of the results, as in each call made here.
    static Error errorOf(const Reply& reply) {
        if (!reply.results) return Error::IoError;
        lan::XdrReader in(*reply.results);
        return static_cast<Error>(in.i32().value_or(-1));
    }
    asio::ip::tcp::socket& socket() { return m_socket; }

  private:
    static std::uint32_t proc(P procedure) { return static_cast<std::uint32_t>(procedure); }

    // Declared before the socket, which is built from it and must be destroyed first.
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    std::uint32_t m_xid = 0;
    std::uint32_t m_nextXid = 100;
    // Accepts records of up to 4 MiB (1 << 22 bytes) in at most 64 fragments.
    lan::RecordReader m_reader{1 << 22, 64};
    std::string m_pending;
};
