#include "lan/vxi11protocol.h"

#include "lan/xdr.h"

namespace lan::vxi11 {

namespace {

std::optional<CoreRequest> readCreateLink(XdrReader& in) {
    CreateLinkArgs args;
    const auto client = in.i32();
    const auto lock = in.boolean();
    const auto timeout = in.u32();
    const auto device = in.opaque(kMaxDeviceName);
    if (!device) return std::nullopt;
    args.clientId = *client;
    args.lockDevice = *lock;
    args.lockTimeoutMs = *timeout;
    args.device = std::string(*device);
    return args;
}

std::optional<CoreRequest> readWrite(XdrReader& in, std::size_t maxWrite) {
    WriteArgs args;
    const auto link = in.i32();
    const auto ioTimeout = in.u32();
    const auto lockTimeout = in.u32();
    const auto flags = in.u32();
    const auto data = in.opaque(maxWrite);
    if (!data) return std::nullopt;
    args.link = *link;
    args.ioTimeoutMs = *ioTimeout;
    args.lockTimeoutMs = *lockTimeout;
    args.flags = *flags;
    args.data = std::string(*data);
    return args;
}

std::optional<CoreRequest> readRead(XdrReader& in) {
    ReadArgs args;
    const auto link = in.i32();
    const auto size = in.u32();
    const auto ioTimeout = in.u32();
    const auto lockTimeout = in.u32();
    const auto flags = in.u32();
    const auto termChar = in.u32();  // a char travels as a whole XDR int
    if (!termChar) return std::nullopt;
    args.link = *link;
    args.requestSize = *size;
    args.ioTimeoutMs = *ioTimeout;
    args.lockTimeoutMs = *lockTimeout;
    args.flags = *flags;
    args.termChar = static_cast<char>(*termChar & 0xFF);
    return args;
}

std::optional<CoreRequest> readGeneric(XdrReader& in) {
    GenericArgs args;
    const auto link = in.i32();
    const auto flags = in.u32();
    const auto lockTimeout = in.u32();
    const auto ioTimeout = in.u32();
    if (!ioTimeout) return std::nullopt;
    args.link = *link;
    args.flags = *flags;
    args.lockTimeoutMs = *lockTimeout;
    args.ioTimeoutMs = *ioTimeout;
    return args;
}

std::optional<CoreRequest> readLock(XdrReader& in) {
    LockArgs args;
    const auto link = in.i32();
    const auto flags = in.u32();
    const auto lockTimeout = in.u32();
    if (!lockTimeout) return std::nullopt;
    args.link = *link;
    args.flags = *flags;
    args.lockTimeoutMs = *lockTimeout;
    return args;
}

std::optional<CoreRequest> readLink(XdrReader& in) {
    const auto link = in.i32();
    if (!link) return std::nullopt;
    return LinkArgs{*link};
}

}  // namespace

bool isCoreProcedure(std::uint32_t procedure) {
    switch (static_cast<Procedure>(procedure)) {
        case Procedure::Null:
        case Procedure::CreateLink:
        case Procedure::DeviceWrite:
        case Procedure::DeviceRead:
        case Procedure::DeviceReadStb:
        case Procedure::DeviceTrigger:
        case Procedure::DeviceClear:
        case Procedure::DeviceRemote:
        case Procedure::DeviceLocal:
        case Procedure::DeviceLock:
        case Procedure::DeviceUnlock:
        case Procedure::DeviceEnableSrq:
        case Procedure::DeviceDoCmd:
        case Procedure::DestroyLink:
        case Procedure::CreateInterruptChannel:
        case Procedure::DestroyInterruptChannel:
            return true;
    }
    return false;
}

std::optional<CoreRequest> decodeCoreArguments(Procedure procedure, std::string_view arguments,
                                               std::size_t maxWrite) {
    XdrReader in(arguments);
    switch (procedure) {
        case Procedure::CreateLink:
            return readCreateLink(in);
        case Procedure::DeviceWrite:
            return readWrite(in, maxWrite);
        case Procedure::DeviceRead:
            return readRead(in);
        case Procedure::DeviceReadStb:
        case Procedure::DeviceTrigger:
        case Procedure::DeviceClear:
        case Procedure::DeviceRemote:
        case Procedure::DeviceLocal:
            return readGeneric(in);
        case Procedure::DeviceLock:
            return readLock(in);
        case Procedure::DeviceUnlock:
        case Procedure::DestroyLink:
            return readLink(in);
        case Procedure::Null:
        case Procedure::DeviceEnableSrq:
        case Procedure::DeviceDoCmd:
        case Procedure::CreateInterruptChannel:
        case Procedure::DestroyInterruptChannel:
            return Unsupported{};
    }
    return std::nullopt;
}

std::string createLinkResult(Error error, std::int32_t link, std::uint16_t abortPort,
                             std::uint32_t maxReceiveSize) {
    XdrWriter out;
    out.i32(static_cast<std::int32_t>(error)).i32(link).u32(abortPort).u32(maxReceiveSize);
    return out.take();
}

std::string writeResult(Error error, std::uint32_t size) {
    XdrWriter out;
    out.i32(static_cast<std::int32_t>(error)).u32(size);
    return out.take();
}

std::string readResult(Error error, std::int32_t reason, std::string_view data) {
    XdrWriter out;
    out.i32(static_cast<std::int32_t>(error)).i32(reason).opaque(data);
    return out.take();
}

std::string readStbResult(Error error, std::uint8_t statusByte) {
    XdrWriter out;
    out.i32(static_cast<std::int32_t>(error)).u32(statusByte);
    return out.take();
}

std::string errorResult(Error error) {
    XdrWriter out;
    out.i32(static_cast<std::int32_t>(error));
    return out.take();
}

}  // namespace lan::vxi11
