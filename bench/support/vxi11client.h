/*
 * Connects to a VXI-11 server on loopback and turns a query into a device_write call followed by a
 * device_read call. Construction connects and creates the link, and the link id it gets back goes
 * into both calls of a query. The calls share one helper, which frames the request, blocks until a
 * whole record is back and checks it against the current transaction id. One call is outstanding
 * at a time and nothing is locked, so an instance belongs to one thread.
 */
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "lan/rpcmessage.h"
#include "lan/rpcrecord.h"
#include "lan/vxi11protocol.h"
#include "lan/xdr.h"

namespace bench {

// A plain blocking VXI-11 client on loopback: one link to inst0, a query is a write and a read.
class Vxi11Client {
  public:
    explicit Vxi11Client(std::uint16_t port) : m_socket(m_io) {
        m_socket.connect({asio::ip::make_address("127.0.0.1"), port});
        m_socket.set_option(asio::ip::tcp::no_delay(true));
        lan::XdrWriter args;
        args.i32(1).boolean(false).u32(0).opaque("inst0");
        const std::string results = call(lan::vxi11::Procedure::CreateLink, args.bytes());
        lan::XdrReader reply(results);
        if (reply.i32() != 0) throw std::runtime_error("create_link failed");
        m_link = *reply.i32();
    }
    std::string query(const std::string& message) {
        lan::XdrWriter write;
        // In protocol order: link id, I/O timeout and lock timeout in milliseconds, flags, data.
        // The end flag marks the message as complete.
        write.i32(m_link).u32(2000).u32(0).u32(lan::vxi11::kEnd).opaque(message + "\n");
        call(lan::vxi11::Procedure::DeviceWrite, write.bytes());
        lan::XdrWriter read;
        // The flags are 0, so the termination character in the last place is not in force.
        read.i32(m_link).u32(4096).u32(2000).u32(0).u32(0).u32('\n');
        const std::string results = call(lan::vxi11::Procedure::DeviceRead, read.bytes());
        lan::XdrReader reply(results);
        // Error and reason come before the data and must be read to reach it.
        reply.i32();
        reply.i32();
        return std::string(reply.opaque(4096).value_or(""));
    }

  private:
    std::string call(lan::vxi11::Procedure procedure, const std::string& arguments) {
        ++m_xid;
        asio::write(m_socket, asio::buffer(lan::frameRecord(lan::encodeCall(
                                  m_xid, lan::vxi11::kCoreProgram, lan::vxi11::kVersion,
                                  static_cast<std::uint32_t>(procedure), arguments))));
        lan::RecordReader reader(1 << 16, 4);
        while (!reader.hasRecord()) {
            char buffer[4096];
            const std::size_t n = m_socket.read_some(asio::buffer(buffer));
            reader.take(std::string_view(buffer, n));
            if (reader.failed()) throw std::runtime_error(reader.fault());
        }
        m_record = reader.takeRecord();
        const auto results = lan::decodeSuccessfulReply(m_record, m_xid);
        if (!results) throw std::runtime_error("a call failed");
        // Copied out, so the next call may replace m_record.
        return std::string(*results);
    }

    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    std::uint32_t m_xid = 0;
    std::int32_t m_link = 0;
    std::string m_record;
};

}  // namespace bench
