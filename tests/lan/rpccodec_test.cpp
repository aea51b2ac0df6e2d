/*
 * Checks the codecs under the VXI-11 server without a socket: XDR items, record framing and RPC
 * messages, each layer built on the one before. Good input is written and read back or compared
 * byte for byte, and malformed input must be refused. The readers keep state between calls, so a
 * refused case gets a fresh reader, and some cases go on using it to show that a failure lasts.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "lan/rpcmessage.h"
#include "lan/rpcrecord.h"
#include "lan/vxi11protocol.h"
#include "lan/xdr.h"

namespace {

// Takes numbers rather than a literal so that zero bytes stay in the string; a value above 255
// would lose its upper bits in the cast.
std::string bytes(std::initializer_list<unsigned> list) {
    std::string s;
    for (unsigned b : list) s += static_cast<char>(b);
    return s;
}

}  // namespace

TEST(Xdr, ItemsRoundTripWithPaddingAndLengthsAreBounded) {
    lan::XdrWriter out;
    // XDR fills opaque data up to a multiple of four: "abcde" takes 4 bytes of length, 5 of data
    // and 3 zeros, while "" is its length word alone. With the three plain items that makes 28
    // bytes.
    out.u32(0xDEADBEEF).i32(-2).boolean(true).opaque("abcde").opaque("");
    EXPECT_EQ(out.bytes(),
              bytes({0xDE, 0xAD, 0xBE, 0xEF, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 1, 0, 0,
                     0,    5,    'a',  'b',  'c',  'd',  'e',  0,    0, 0, 0, 0, 0, 0}));
    lan::XdrReader in(out.bytes());
    EXPECT_EQ(in.u32(), 0xDEADBEEFu);
    EXPECT_EQ(in.i32(), -2);
    EXPECT_EQ(in.boolean(), true);
    // The limit is inclusive: 5 bytes pass a limit of 5, and the same bytes are refused below with
    // a limit of 4.
    EXPECT_EQ(in.opaque(5), "abcde");
    EXPECT_EQ(in.opaque(0), "");
    EXPECT_EQ(in.remaining(), 0u);

    struct Case {
        const char* what;
        std::string data;
        std::size_t limit;
    };
    const std::vector<Case> refused = {
        {"a length of 4 GB", bytes({0xFF, 0xFF, 0xFF, 0xFF}) + "abcd", 1u << 30},
        {"a length beyond the limit", bytes({0, 0, 0, 5}) + "abcde" + bytes({0, 0, 0}), 4},
        {"bytes missing", bytes({0, 0, 0, 8}) + "abcd", 64},
        {"padding missing", bytes({0, 0, 0, 5}) + "abcde", 64},
        {"a cut-short length", bytes({0, 0}), 64},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        lan::XdrReader reader(c.data);
        EXPECT_FALSE(reader.opaque(c.limit));
        EXPECT_TRUE(reader.failed());
        EXPECT_FALSE(reader.u32());  // a failed reader reads nothing more
    }
    const std::string two = bytes({0, 0, 0, 2});  // the reader only views its bytes
    lan::XdrReader notBool(two);
    EXPECT_FALSE(notBool.boolean());
}

TEST(RpcRecord, FragmentsJoinAndLimitsRefuseEarly) {
    // Two fragments, fed one byte at a time, then a second record in the same bytes.
    const std::string stream =
        bytes({0, 0, 0, 3}) + "abc" + bytes({0x80, 0, 0, 2}) + "de" + lan::frameRecord("xyz");
    // Records here may have 16 bytes in 4 fragments. A header's top bit marks the last fragment
    // and the other 31 bits are its length, so 0x80000002 ends a record with 2 bytes.
    lan::RecordReader reader(16, 4);
    std::vector<std::string> records;
    for (char c : stream) {
        EXPECT_EQ(reader.take(std::string_view(&c, 1)), 1u);
        if (reader.hasRecord()) records.push_back(reader.takeRecord());
    }
    EXPECT_EQ(records, (std::vector<std::string>{"abcde", "xyz"}));
    EXPECT_FALSE(reader.midRecord());

    // take() stops at a record's end, so the caller handles it before the next.
    lan::RecordReader stops(16, 4);
    const std::string two = lan::frameRecord("a") + lan::frameRecord("b");
    // One framed byte is 4 bytes of header and 1 of data, so 5 of the 10 bytes are taken.
    EXPECT_EQ(stops.take(two), 5u);

    struct Case {
        const char* what;
        std::string data;
    };
    // The first two cases end at a header, so the announced length alone must cause the refusal:
    // 10 + 7 = 17 passes 16. Five empty fragments hold no data, so only the fragment count can
    // stop them.
    const std::vector<Case> refused = {
        {"a fragment header claiming 2 GB", bytes({0x7F, 0xFF, 0xFF, 0xFF})},
        {"fragments adding up beyond the limit",
         bytes({0, 0, 0, 10}) + std::string(10, 'x') + bytes({0x80, 0, 0, 7})},
        {"more fragments than the limit", std::string(5 * 4, '\0')},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        lan::RecordReader limited(16, 4);
        limited.take(c.data);
        EXPECT_TRUE(limited.failed());
        EXPECT_FALSE(limited.fault().empty());
        EXPECT_EQ(limited.take("more"), 0u);
    }
}

TEST(RpcMessage, CallsAreReadAndRepliesWritten) {
    lan::XdrWriter withCredentials;
    // The words are xid, message type 0 (call), RPC version 2, program, program version and
    // procedure; credentials and verifier follow, and the rest is the arguments.
    withCredentials.u32(9).u32(0).u32(2).u32(lan::vxi11::kCoreProgram).u32(1).u32(15);
    withCredentials.u32(1).opaque(std::string(20, 'c')).u32(0).opaque("");  // AUTH_SYS, none
    withCredentials.u32(42);
    const auto decoded = lan::decodeCall(withCredentials.bytes());
    ASSERT_TRUE(std::holds_alternative<lan::RpcCall>(decoded));
    const auto& call = std::get<lan::RpcCall>(decoded);
    EXPECT_EQ(call.xid, 9u);
    EXPECT_EQ(call.program, lan::vxi11::kCoreProgram);
    EXPECT_EQ(call.procedure, 15u);
    EXPECT_EQ(call.arguments, bytes({0, 0, 0, 42}));

    lan::XdrWriter longCredentials;
    // 401 bytes is one more than RPC allows for credentials.
    longCredentials.u32(9).u32(0).u32(2).u32(1).u32(1).u32(1).u32(1).opaque(std::string(401, 'c'));
    const auto refused = lan::decodeCall(longCredentials.bytes());
    ASSERT_TRUE(std::holds_alternative<lan::RpcRefusal>(refused));
    EXPECT_FALSE(std::get<lan::RpcRefusal>(refused).xid);

    const std::string reply = lan::acceptedReply(9, lan::rpc::AcceptStat::Success, "RSLT");
    EXPECT_EQ(lan::decodeSuccessfulReply(reply, 9), "RSLT");
    EXPECT_FALSE(lan::decodeSuccessfulReply(reply, 10));  // another call's reply
    EXPECT_FALSE(lan::decodeSuccessfulReply(lan::programMismatchReply(9, 1, 1), 9));
    EXPECT_FALSE(lan::decodeSuccessfulReply(lan::rpcVersionMismatchReply(9), 9));
}
