#include "lan/rpcmessage.h"

#include "lan/xdr.h"

namespace lan {

namespace {

constexpr std::uint32_t kMessageAccepted = 0;
constexpr std::uint32_t kMessageDenied = 1;
constexpr std::uint32_t kRpcMismatch = 0;
constexpr std::uint32_t kAuthNone = 0;

XdrWriter replyHeader(std::uint32_t xid) {
    XdrWriter out;
    out.u32(xid).u32(rpc::kReply);
    return out;
}

// An opaque_auth: its flavour and body, which is read past unlooked-at.
bool skipAuth(XdrReader& in) {
    return in.u32() && in.opaque(rpc::kMaxAuthBytes);
}

}  // namespace

std::variant<RpcCall, RpcRefusal> decodeCall(std::string_view record) {
    XdrReader in(record);
    const auto xid = in.u32();
    if (!xid) return RpcRefusal{std::nullopt, "a record too short for an RPC message"};
    const auto type = in.u32();
    if (!type || *type != rpc::kCall)
        return RpcRefusal{std::nullopt, "a record that is not an RPC call"};
    const auto version = in.u32();
    if (!version) return RpcRefusal{std::nullopt, "a cut-short RPC call"};
    if (*version != rpc::kVersion)
        return RpcRefusal{xid, "an RPC call of version " + std::to_string(*version)};
    RpcCall call;
    call.xid = *xid;
    const auto program = in.u32();
    const auto programVersion = in.u32();
    const auto procedure = in.u32();
    if (!procedure || !skipAuth(in) || !skipAuth(in))
        return RpcRefusal{std::nullopt, "a cut-short RPC call header"};
    call.program = *program;
    call.version = *programVersion;
    call.procedure = *procedure;
    call.arguments = in.rest();
    return call;
}

std::string acceptedReply(std::uint32_t xid, rpc::AcceptStat stat, std::string_view results) {
    XdrWriter out = replyHeader(xid);
    out.u32(kMessageAccepted).u32(kAuthNone).opaque({}).u32(static_cast<std::uint32_t>(stat));
    if (stat == rpc::AcceptStat::Success) out.raw(results);
    return out.take();
}

std::string programMismatchReply(std::uint32_t xid, std::uint32_t low, std::uint32_t high) {
    XdrWriter out = replyHeader(xid);
    out.u32(kMessageAccepted).u32(kAuthNone).opaque({});
    out.u32(static_cast<std::uint32_t>(rpc::AcceptStat::ProgramMismatch)).u32(low).u32(high);
    return out.take();
}

std::string rpcVersionMismatchReply(std::uint32_t xid) {
    XdrWriter out = replyHeader(xid);
    out.u32(kMessageDenied).u32(kRpcMismatch).u32(rpc::kVersion).u32(rpc::kVersion);
    return out.take();
}

std::string encodeCall(std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                       std::uint32_t procedure, std::string_view arguments) {
    XdrWriter out;
    out.u32(xid).u32(rpc::kCall).u32(rpc::kVersion).u32(program).u32(version).u32(procedure);
    out.u32(kAuthNone).opaque({}).u32(kAuthNone).opaque({});
    out.raw(arguments);
    return out.take();
}

std::optional<std::string_view> decodeSuccessfulReply(std::string_view record, std::uint32_t xid) {
    XdrReader in(record);
    const auto replyXid = in.u32();
    const auto type = in.u32();
    const auto status = in.u32();
    if (!status || *replyXid != xid || *type != rpc::kReply || *status != kMessageAccepted)
        return std::nullopt;
    if (!skipAuth(in)) return std::nullopt;
    const auto stat = in.u32();
    if (!stat || *stat != static_cast<std::uint32_t>(rpc::AcceptStat::Success)) return std::nullopt;
    return in.rest();
}

}  // namespace lan
