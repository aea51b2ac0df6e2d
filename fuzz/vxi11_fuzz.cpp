// Bytes a VXI-11 client may send on the core or abort channel: record marking, the RPC call
// header and each procedure's arguments, read as the server reads them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "check.h"
#include "lan/rpcmessage.h"
#include "lan/rpcrecord.h"
#include "lan/vxi11protocol.h"
#include "lan/xdr.h"

namespace {

using namespace lan;

constexpr std::size_t kMaxRecord = 4096;
constexpr std::size_t kMaxFragments = 8;
constexpr std::size_t kMaxWrite = 1024;

// A decoded request written again and read again gives the same request.
void checkRoundTrip(vxi11::Procedure procedure, const vxi11::CoreRequest& request) {
    XdrWriter out;
    if (const auto* w = std::get_if<vxi11::WriteArgs>(&request)) {
        FUZZ_CHECK(w->data.size() <= kMaxWrite, "a write's data beyond its limit was taken");
        out.i32(w->link).u32(w->ioTimeoutMs).u32(w->lockTimeoutMs).u32(w->flags).opaque(w->data);
        const auto again = vxi11::decodeCoreArguments(procedure, out.bytes(), kMaxWrite);
        FUZZ_CHECK(again && std::get<vxi11::WriteArgs>(*again).data == w->data,
                   "a write written again reads differently");
    } else if (const auto* c = std::get_if<vxi11::CreateLinkArgs>(&request)) {
        FUZZ_CHECK(c->device.size() <= vxi11::kMaxDeviceName, "a device name beyond its limit");
        out.i32(c->clientId).boolean(c->lockDevice).u32(c->lockTimeoutMs).opaque(c->device);
        const auto again = vxi11::decodeCoreArguments(procedure, out.bytes(), kMaxWrite);
        FUZZ_CHECK(again && std::get<vxi11::CreateLinkArgs>(*again).device == c->device,
                   "a create_link written again reads differently");
    }
}

void readRecord(const std::string& record) {
    FUZZ_CHECK(record.size() <= kMaxRecord, "a record beyond its limit was kept");
    const auto decoded = decodeCall(record);
    if (const auto* refusal = std::get_if<RpcRefusal>(&decoded)) {
        FUZZ_CHECK(!refusal->reason.empty(), "a refusal without its reason");
        if (refusal->xid) {
            const std::string reply = rpcVersionMismatchReply(*refusal->xid);
            FUZZ_CHECK(reply.size() == 24, "an RPC version refusal of the wrong size");
        }
        return;
    }
    const RpcCall& call = std::get<RpcCall>(decoded);
    FUZZ_CHECK(call.arguments.size() + 40 <= record.size(), "arguments overlap the call header");
    FUZZ_CHECK(call.arguments.data() + call.arguments.size() == record.data() + record.size(),
               "the arguments do not end with the record");
    if (!vxi11::isCoreProcedure(call.procedure)) return;
    const auto procedure = static_cast<vxi11::Procedure>(call.procedure);
    const auto request = vxi11::decodeCoreArguments(procedure, call.arguments, kMaxWrite);
    if (request) checkRoundTrip(procedure, *request);
    const std::string reply = acceptedReply(call.xid, rpc::AcceptStat::Success,
                                            vxi11::readResult(vxi11::Error::None, 4, record));
    const auto back = decodeSuccessfulReply(reply, call.xid);
    FUZZ_CHECK(back.has_value(), "our own reply does not read back");
    XdrReader results(*back);
    results.i32();
    results.i32();
    const auto data = results.opaque(kMaxRecord);
    FUZZ_CHECK(data && *data == record, "a read's data does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte: how many bytes each read of the connection gives (1 to 256).
    const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    RecordReader reader(kMaxRecord, kMaxFragments);
    std::size_t records = 0;
    for (std::size_t at = 0; at < input.size() && !reader.failed();) {
        std::string_view chunk = input.substr(at, piece);
        at += chunk.size();
        while (!chunk.empty() && !reader.failed()) {
            chunk.remove_prefix(reader.take(chunk));
            if (reader.hasRecord()) {
                readRecord(reader.takeRecord());
                ++records;
            }
        }
    }
    // Each record has a header of 4 bytes at least.
    FUZZ_CHECK(records * 4 <= input.size(), "more records than the bytes can hold");
    FUZZ_CHECK(!reader.failed() || !reader.fault().empty(), "a refusal without its reason");
    return 0;
}
