#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lan::vxi11 {

// The programs and procedures of a VXI-11 instrument: the core channel, where a client makes
// links and talks to the device, and the abort channel, where it ends a call in progress.
inline constexpr std::uint32_t kCoreProgram = 0x0607AF;
inline constexpr std::uint32_t kAbortProgram = 0x0607B0;
inline constexpr std::uint32_t kVersion = 1;

enum class Procedure : std::uint32_t {
    Null = 0,
    CreateLink = 10,
    DeviceWrite = 11,
    DeviceRead = 12,
    DeviceReadStb = 13,
    DeviceTrigger = 14,
    DeviceClear = 15,
    DeviceRemote = 16,
    DeviceLocal = 17,
    DeviceLock = 18,
    DeviceUnlock = 19,
    DeviceEnableSrq = 20,
    DeviceDoCmd = 22,
    DestroyLink = 23,
    CreateInterruptChannel = 25,
    DestroyInterruptChannel = 26,
};
inline constexpr std::uint32_t kDeviceAbort = 1;

// Device_ErrorCode values.
enum class Error : std::int32_t {
    None = 0,
    Syntax = 1,
    DeviceNotAccessible = 3,
    InvalidLink = 4,
    Parameter = 5,
    ChannelNotEstablished = 6,
    NotSupported = 8,
    OutOfResources = 9,
    LockedByAnotherLink = 11,
    NoLockHeld = 12,
    IoTimeout = 15,
    IoError = 17,
    InvalidAddress = 21,
    Abort = 23,
    ChannelAlreadyEstablished = 29,
};

// Device_Flags bits.
inline constexpr std::uint32_t kWaitLock = 1;
inline constexpr std::uint32_t kEnd = 8;
inline constexpr std::uint32_t kTermCharSet = 128;
// Why a device_read ended: the request's size, the termination character, the message's end.
inline constexpr std::int32_t kReasonRequestCount = 1;
inline constexpr std::int32_t kReasonTermChar = 2;
inline constexpr std::int32_t kReasonEnd = 4;

// Longest device name a client may give create_link ("inst0", "inst_10237").
inline constexpr std::size_t kMaxDeviceName = 256;

struct CreateLinkArgs {
    std::int32_t clientId = 0;
    bool lockDevice = false;
    std::uint32_t lockTimeoutMs = 0;
    std::string device;
};
struct WriteArgs {
    std::int32_t link = 0;
    std::uint32_t ioTimeoutMs = 0;
    std::uint32_t lockTimeoutMs = 0;
    std::uint32_t flags = 0;
    std::string data;
};
struct ReadArgs {
    std::int32_t link = 0;
    std::uint32_t requestSize = 0;
    std::uint32_t ioTimeoutMs = 0;
    std::uint32_t lockTimeoutMs = 0;
    std::uint32_t flags = 0;
    char termChar = '\n';
};
// Device_GenericParms: readstb, trigger, clear, remote, local.
struct GenericArgs {
    std::int32_t link = 0;
    std::uint32_t flags = 0;
    std::uint32_t lockTimeoutMs = 0;
    std::uint32_t ioTimeoutMs = 0;
};
struct LockArgs {
    std::int32_t link = 0;
    std::uint32_t flags = 0;
    std::uint32_t lockTimeoutMs = 0;
};
// destroy_link, device_unlock and device_abort take a link alone.
struct LinkArgs {
    std::int32_t link = 0;
};
// Procedures this instrument answers "operation not supported" (the interrupt channel, docmd,
// service requests): their arguments are not read.
struct Unsupported {};

using CoreRequest =
    std::variant<CreateLinkArgs, WriteArgs, ReadArgs, GenericArgs, LockArgs, LinkArgs, Unsupported>;

// Reads the arguments of core procedure `procedure`; nullopt when they are malformed (the call
// gets GARBAGE_ARGS) or when `maxWrite` is less than a device_write's data (never copied).
// Procedures the core channel lacks are not asked here.
std::optional<CoreRequest> decodeCoreArguments(Procedure procedure, std::string_view arguments,
                                               std::size_t maxWrite);
// Whether the core channel has the procedure (others get PROC_UNAVAIL).
bool isCoreProcedure(std::uint32_t procedure);

// The results of each procedure, in XDR.
std::string createLinkResult(Error error, std::int32_t link, std::uint16_t abortPort,
                             std::uint32_t maxReceiveSize);
std::string writeResult(Error error, std::uint32_t size);
std::string readResult(Error error, std::int32_t reason, std::string_view data);
std::string readStbResult(Error error, std::uint8_t statusByte);
std::string errorResult(Error error);

}  // namespace lan::vxi11
