#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lan {

// ONC RPC version 2 messages (RFC 5531): the calls a server reads and the replies it sends, and
// the one call a server makes itself (to the portmapper) with the reply it reads back.
namespace rpc {

inline constexpr std::uint32_t kCall = 0;
inline constexpr std::uint32_t kReply = 1;
inline constexpr std::uint32_t kVersion = 2;
// Credentials and verifiers hold at most this many bytes (RFC 5531's MAX_AUTH_BYTES).
inline constexpr std::size_t kMaxAuthBytes = 400;

enum class AcceptStat : std::uint32_t {
    Success = 0,
    ProgramUnavailable = 1,
    ProgramMismatch = 2,
    ProcedureUnavailable = 3,
    GarbageArguments = 4,
    SystemError = 5,
};

}  // namespace rpc

struct RpcCall {
    std::uint32_t xid = 0;
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t procedure = 0;
    std::string_view arguments;  // the rest of the record, still in XDR
};

// A record that is not a call this server can answer: with the xid when one could be read, the
// reply it gets (an RPC version other than 2 is denied); without, it gets none.
struct RpcRefusal {
    std::optional<std::uint32_t> xid;
    std::string reason;
};

// Reads a call's header; any credential flavour is taken (and not looked at) up to 400 bytes.
std::variant<RpcCall, RpcRefusal> decodeCall(std::string_view record);

// A reply accepted with `stat`, `results` (in XDR) after it when the call succeeded.
std::string acceptedReply(std::uint32_t xid, rpc::AcceptStat stat, std::string_view results = {});
// PROG_MISMATCH: the versions of the program this server has.
std::string programMismatchReply(std::uint32_t xid, std::uint32_t low, std::uint32_t high);
// MSG_DENIED with RPC_MISMATCH: only version 2 is spoken.
std::string rpcVersionMismatchReply(std::uint32_t xid);

// A call of ours, with no credentials.
std::string encodeCall(std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                       std::uint32_t procedure, std::string_view arguments);
// The results of a successful reply to call `xid`; nullopt for any other reply.
std::optional<std::string_view> decodeSuccessfulReply(std::string_view record, std::uint32_t xid);

}  // namespace lan
