#include "lan/vxi11server.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <cctype>
#include <charconv>
#include <ostream>

#include "core/logarea.h"
#include "core/loglevel.h"
#include "core/printabletext.h"
#include "instrument/errorqueue.h"
#include "lan/rpcmessage.h"
#include "lan/vxi11connection.h"
#include "lan/xdr.h"
#include "scpi/messagerunner.h"

namespace lan {

using vxi11::Error;
using vxi11::Procedure;

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

Vxi11Server::Clock::time_point deadlineAfter(std::uint32_t milliseconds,
                                             std::chrono::milliseconds longest) {
    const auto wait =
        std::min<std::chrono::milliseconds>(std::chrono::milliseconds(milliseconds), longest);
    return Vxi11Server::Clock::now() + wait;
}

asio::ip::tcp::endpoint endpointOf(const std::string& address, std::uint16_t port) {
    return {asio::ip::make_address(address), port};
}

// What of a link's input is ready to run: up to its last line feed, or all of it at the
// message's end (END). The rest waits for more.
std::string takeComplete(std::string& input, bool end) {
    std::string ready;
    if (end) {
        ready = std::move(input);
        input.clear();
    } else if (const std::size_t last = input.rfind('\n'); last != std::string::npos) {
        ready = input.substr(0, last + 1);
        input.erase(0, last + 1);
    }
    return ready;
}

}  // namespace

Vxi11Server::Vxi11Server(scpi::Server& server)
    : m_server(server),
      m_address(server.options().vxi11.address.value_or(server.options().address)),
      m_coreAcceptor(server.io(), endpointOf(m_address, server.options().vxi11.port),
                     "VXI-11 core client", server.log(core::LogArea::lan)),
      m_abortAcceptor(server.io(), endpointOf(m_address, 0), "VXI-11 abort client",
                      server.log(core::LogArea::lan)) {
    m_corePort = m_coreAcceptor.port();
    m_abortPort = m_abortAcceptor.port();
}

Vxi11Server::~Vxi11Server() {
    stop();
}

std::size_t Vxi11Server::maxLinksPerClient() const {
    return scpi::Acceptor::shareOf(m_server.options().vxi11.maxLinks);
}

void Vxi11Server::start(std::optional<PortmapperRegistration> portmapper) {
    const auto log = m_server.log(core::LogArea::lan);
    log("VXI-11 core channel on " + m_address + ":" + std::to_string(m_corePort) +
        ", abort channel on port " + std::to_string(m_abortPort) +
        (m_server.instruments().empty()
             ? std::string("; no unit found yet")
             : "; units as inst0 to inst" + std::to_string(m_server.instruments().size() - 1)));
    if (m_server.options().vxi11.registerWithPortmapper) {
        m_portmapper = portmapper ? std::move(portmapper)
                                  : PortmapperRegistration(vxi11::kCoreProgram, vxi11::kVersion);
        asio::error_code ec;
        const auto address = asio::ip::make_address(m_address, ec);
        if (!ec && address.is_v4()) {
            const auto result = m_portmapper->set(m_address, m_corePort);
            if (result.mapped) {
                log("the portmapper sends VXI-11 clients to port " + std::to_string(m_corePort) +
                    (result.detail.empty() ? std::string() : " (" + result.detail + ")"));
            } else {
                log(core::LogLevel::warning,
                    "VXI-11 clients that ask the portmapper will not find this server: " +
                        result.detail + "; they must be given port " + std::to_string(m_corePort));
            }
        } else {
            log(core::LogLevel::warning,
                "the portmapper is told only of IPv4 addresses: VXI-11 clients must be given "
                "port " +
                    std::to_string(m_corePort));
        }
    }
    const scpi::Acceptor::Limits limits{m_server.maxClients(), m_server.maxClientsPerHost()};
    for (auto [acceptor, channel] :
         {std::pair{&m_coreAcceptor, Channel::Core}, std::pair{&m_abortAcceptor, Channel::Abort}}) {
        acceptor->start(limits,
                        [this, channel](asio::ip::tcp::socket socket, scpi::Acceptor::Slot slot) {
                            startConnection(std::move(socket), std::move(slot), channel);
                        });
    }
}

void Vxi11Server::stop() {
    m_coreAcceptor.close();
    m_abortAcceptor.close();
    for (auto& weak : m_connectionList) {
        if (auto connection = weak.lock()) connection->close("the server stops");
    }
    m_connectionList.clear();
    for (auto& [id, link] : m_links) {
        link->destroyed = true;
        ++link->generation;
    }
    m_links.clear();
    m_lockHolders.clear();
    m_changes.wakeAll();
    if (m_portmapper) m_portmapper->unset();
}

// Connections are closed by stop() while the server stands, and a closed connection tells it no
// more; so what the connection is given may refer to the server.
void Vxi11Server::startConnection(asio::ip::tcp::socket socket, scpi::Acceptor::Slot slot,
                                  Channel channel) {
    m_connectionList.remove_if([](const auto& weak) { return weak.expired(); });
    Vxi11Connection::Limits limits;
    limits.maxRecordBytes = m_server.options().maxLineBytes + kRecordHeadroom;
    limits.maxFragments = kMaxFragments;
    limits.recordTime = kRecordTime;
    limits.writeTime = m_server.options().writeTimeout;
    limits.idleTime = m_server.options().idleTimeout;
    auto connection = std::make_shared<Vxi11Connection>(
        std::move(socket), std::move(slot), channel == Channel::Core ? "core" : "abort", limits,
        [this, channel](Vxi11Connection& from, const std::string& record) {
            return handle(from, channel, record);
        },
        m_server.log(core::LogArea::lan),
        [this](const Vxi11Connection& closed) { connectionClosed(closed); });
    m_connectionList.push_back(connection);
    connection->start();
}

asio::awaitable<std::string> Vxi11Server::handle(Vxi11Connection& connection, Channel channel,
                                                 const std::string& record) {
    m_peaks.recordBytes = std::max(m_peaks.recordBytes, record.size());
    auto decoded = decodeCall(record);
    if (auto* refusal = std::get_if<RpcRefusal>(&decoded)) {
        if (!refusal->xid) {
            // Nothing to answer to: a client that sends no calls has no business here.
            connection.close("refused: " + refusal->reason);
            co_return std::string();
        }
        co_return rpcVersionMismatchReply(*refusal->xid);
    }
    const RpcCall& call = std::get<RpcCall>(decoded);
    const std::uint32_t program =
        channel == Channel::Core ? vxi11::kCoreProgram : vxi11::kAbortProgram;
    if (call.program != program)
        co_return acceptedReply(call.xid, rpc::AcceptStat::ProgramUnavailable);
    if (call.version != vxi11::kVersion)
        co_return programMismatchReply(call.xid, vxi11::kVersion, vxi11::kVersion);
    if (call.procedure == static_cast<std::uint32_t>(Procedure::Null))
        co_return acceptedReply(call.xid, rpc::AcceptStat::Success);
    if (channel == Channel::Abort) {
        if (call.procedure != vxi11::kDeviceAbort)
            co_return acceptedReply(call.xid, rpc::AcceptStat::ProcedureUnavailable);
        XdrReader in(call.arguments);
        const auto link = in.i32();
        if (!link) co_return acceptedReply(call.xid, rpc::AcceptStat::GarbageArguments);
        co_return acceptedReply(call.xid, rpc::AcceptStat::Success,
                                handleAbort(connection, vxi11::LinkArgs{*link}));
    }
    if (!vxi11::isCoreProcedure(call.procedure))
        co_return acceptedReply(call.xid, rpc::AcceptStat::ProcedureUnavailable);
    auto request = vxi11::decodeCoreArguments(static_cast<Procedure>(call.procedure),
                                              call.arguments, m_server.options().maxLineBytes);
    if (!request) co_return acceptedReply(call.xid, rpc::AcceptStat::GarbageArguments);
    const std::uint32_t xid = call.xid;
    std::string results = co_await handleCore(connection, call.procedure, std::move(*request));
    // A connection closed meanwhile (its client left, the server stops) is answered no more.
    if (connection.closed()) co_return std::string();
    co_return acceptedReply(xid, rpc::AcceptStat::Success, results);
}

asio::awaitable<std::string> Vxi11Server::handleCore(const Vxi11Connection& connection,
                                                     std::uint32_t procedure,
                                                     vxi11::CoreRequest request) {
    const auto which = static_cast<Procedure>(procedure);
    if (std::holds_alternative<vxi11::Unsupported>(request))
        co_return vxi11::errorResult(Error::NotSupported);
    if (auto* args = std::get_if<vxi11::CreateLinkArgs>(&request))
        co_return co_await createLink(connection, *args);
    const std::int32_t id = std::visit(
        [](const auto& args) -> std::int32_t {
            if constexpr (requires { args.link; }) {
                return args.link;
            } else {
                return 0;
            }
        },
        request);
    const auto link = linkOf(connection, id);
    if (!link) {
        switch (which) {
            case Procedure::DeviceWrite:
                co_return vxi11::writeResult(Error::InvalidLink, 0);
            case Procedure::DeviceRead:
                co_return vxi11::readResult(Error::InvalidLink, 0, {});
            case Procedure::DeviceReadStb:
                co_return vxi11::readStbResult(Error::InvalidLink, 0);
            default:
                co_return vxi11::errorResult(Error::InvalidLink);
        }
    }
    if (auto* args = std::get_if<vxi11::WriteArgs>(&request))
        co_return co_await write(*link, *args);
    if (auto* args = std::get_if<vxi11::ReadArgs>(&request)) co_return co_await read(*link, *args);
    if (auto* args = std::get_if<vxi11::GenericArgs>(&request))
        co_return co_await generic(*link, which, *args);
    if (auto* args = std::get_if<vxi11::LockArgs>(&request)) co_return co_await lock(*link, *args);
    if (which == Procedure::DeviceUnlock) co_return unlock(*link);
    co_return destroyLink(id);
}

int Vxi11Server::unitOf(const std::string& device) {
    const std::string name = lowerCase(device);
    if (name.rfind("inst", 0) != 0) return 0;
    m_server.refreshUnits();
    const auto& instruments = m_server.instruments();
    if (name.size() > 5 && name[4] == '_') {
        const std::string serial = device.substr(5);
        for (const auto& instrument : instruments) {
            if (instrument->identity().serial == serial) return instrument->number();
        }
        return 0;
    }
    std::size_t index = 0;
    const char* first = name.data() + 4;
    const char* last = name.data() + name.size();
    const auto [end, ec] = std::from_chars(first, last, index);
    if (first == last || ec != std::errc() || end != last || index >= instruments.size()) return 0;
    return static_cast<int>(index) + 1;
}

std::shared_ptr<Vxi11Link> Vxi11Server::linkOf(const Vxi11Connection& connection, std::int32_t id) {
    const auto found = m_links.find(id);
    if (found == m_links.end() || found->second->owner != &connection) return nullptr;
    return found->second;
}

template <typename Ready>
asio::awaitable<Error> Vxi11Server::waitFor(Vxi11Link& link, std::uint32_t timeoutMs, Ready ready) {
    const auto deadline = deadlineAfter(timeoutMs, m_server.options().vxi11.longestWait);
    const std::uint64_t aborts = link.aborts;
    for (;;) {
        if (link.destroyed) co_return Error::InvalidLink;
        if (link.aborts != aborts) co_return Error::Abort;
        if (ready()) co_return Error::None;
        if (Clock::now() >= deadline) co_return Error::IoTimeout;
        co_await m_changes.waitUntil(deadline);
    }
}

asio::awaitable<Error> Vxi11Server::access(Vxi11Link& link, std::uint32_t flags,
                                           std::uint32_t lockTimeoutMs) {
    auto free = [this, &link] {
        const auto holder = m_lockHolders.find(link.unit);
        return holder == m_lockHolders.end() || holder->second == link.id;
    };
    if (free()) co_return Error::None;
    if ((flags & vxi11::kWaitLock) == 0) co_return Error::LockedByAnotherLink;
    const Error waited = co_await waitFor(link, lockTimeoutMs, free);
    co_return waited == Error::IoTimeout ? Error::LockedByAnotherLink : waited;
}

asio::awaitable<std::string> Vxi11Server::createLink(const Vxi11Connection& connection,
                                                     const vxi11::CreateLinkArgs& args) {
    const auto log = m_server.log(core::LogArea::lan);
    const std::string& peer = connection.peer();
    const std::string address = peer.substr(0, peer.rfind(':'));
    const int unit = unitOf(args.device);
    if (unit == 0) {
        log.fromPeer(address, "VXI-11 client " + peer + " asked for no unit of this server (\"" +
                                  core::printableText(args.device.substr(0, 64)) + "\")");
        co_return vxi11::createLinkResult(Error::InvalidAddress, 0, 0, 0);
    }
    if (m_links.size() >= m_server.options().vxi11.maxLinks) {
        log.fromPeer(address, "VXI-11 client " + peer + " refused a link: already " +
                                  std::to_string(m_links.size()) + " links");
        co_return vxi11::createLinkResult(Error::OutOfResources, 0, 0, 0);
    }
    std::size_t ofConnection = 0;
    std::size_t ofAddress = 0;
    for (const auto& [id, held] : m_links) {
        if (held->owner == &connection) ++ofConnection;
        if (held->address == connection.address()) ++ofAddress;
    }
    if (std::max(ofConnection, ofAddress) >= maxLinksPerClient()) {
        log("VXI-11 client " + connection.peer() + " refused a link: already " +
            std::to_string(std::max(ofConnection, ofAddress)) + " links " +
            (ofConnection >= ofAddress ? "over this connection" : "from " + connection.address()));
        co_return vxi11::createLinkResult(Error::OutOfResources, 0, 0, 0);
    }
    auto link = std::make_shared<Vxi11Link>();
    link->id = m_nextLink;
    m_nextLink = m_nextLink == INT32_MAX ? 1 : m_nextLink + 1;
    link->unit = unit;
    link->device = args.device;
    link->owner = &connection;
    link->address = connection.address();
    link->state->selectUnit(unit);
    m_links.emplace(link->id, link);
    m_peaks.links = std::max(m_peaks.links, m_links.size());
    if (args.lockDevice) {
        const Error error = co_await access(*link, vxi11::kWaitLock, args.lockTimeoutMs);
        if (error != Error::None || link->destroyed) {
            // A link destroyed meanwhile is gone already, perhaps with its server.
            if (!link->destroyed) destroyLink(link->id);
            co_return vxi11::createLinkResult(error == Error::None ? Error::InvalidLink : error, 0,
                                              0, 0);
        }
        m_lockHolders[unit] = link->id;
    }
    log("VXI-11 client " + peer + " linked to " + core::printableText(args.device) + " (unit " +
        std::to_string(unit) + ")");
    co_return vxi11::createLinkResult(Error::None, link->id, m_abortPort,
                                      static_cast<std::uint32_t>(m_server.options().maxLineBytes));
}

asio::awaitable<std::string> Vxi11Server::write(Vxi11Link& link, const vxi11::WriteArgs& args) {
    // Taken before any wait: the connection may be gone once one ends.
    const std::string peer = link.owner != nullptr ? link.owner->peer() : std::string("?");
    Error error = co_await access(link, args.flags, args.lockTimeoutMs);
    if (error == Error::None) {
        // Messages run in the order written: one that follows a message still running waits.
        error = co_await waitFor(link, args.ioTimeoutMs, [&link] {
            return !link.running && link.liveRuns < kMaxRunsPerLink;
        });
    }
    if (error != Error::None) co_return vxi11::writeResult(error, 0);
    if (link.input.size() + args.data.size() > m_server.options().maxLineBytes) {
        m_server.log(core::LogArea::lan)
            .fromPeer(peer.substr(0, peer.rfind(':')),
                      "VXI-11 link " + std::to_string(link.id) + " of client " + peer +
                          ": a message longer than " +
                          std::to_string(m_server.options().maxLineBytes) + " bytes was dropped");
        link.input.clear();
        co_return vxi11::writeResult(Error::Parameter, 0);
    }
    link.input += args.data;
    std::string ready = takeComplete(link.input, (args.flags & vxi11::kEnd) != 0);
    if (!ready.empty()) {
        // IEEE 488.2's interrupted query: a new message while answers wait unread drops them,
        // so a client that gave up on an answer is not one answer behind from then on.
        if (!link.output.empty()) {
            link.output.clear();
            link.outputBytes = 0;
            link.state->fail(instrument::error::kQueryInterrupted,
                             "a new message came before the answer was read; the answer was "
                             "dropped");
        }
        startRun(m_links.at(link.id), std::move(ready));
    }
    co_return vxi11::writeResult(Error::None, static_cast<std::uint32_t>(args.data.size()));
}

void Vxi11Server::startRun(const std::shared_ptr<Vxi11Link>& link, std::string message) {
    link->running = true;
    ++link->liveRuns;
    asio::co_spawn(m_server.io(), run(link, std::move(message), link->generation),
                   [link, this](std::exception_ptr error) {
                       // A destroyed link's server may be gone; nobody waits on its runs.
                       if (link->destroyed) return;
                       if (error) {
                           --link->liveRuns;
                           link->running = false;
                           m_server.log(core::LogArea::lan)(
                               core::LogLevel::error,
                               "VXI-11 link " + std::to_string(link->id) +
                                   ": a fault in the server ended its message");
                           m_changes.wakeAll();
                       }
                   });
}

asio::awaitable<void> Vxi11Server::run(std::shared_ptr<Vxi11Link> link, std::string message,
                                       std::uint64_t generation) {
    auto stopped = [&link, generation] {
        return link->destroyed || link->generation != generation;
    };
    // Each line as the raw socket runs it: a line feed ends it, a carriage return before it is
    // not part of it, and an empty line does nothing.
    for (std::size_t start = 0; start < message.size();) {
        std::size_t end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        std::string_view line(message.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        auto reply =
            co_await scpi::runProgramMessage(m_server.commands(), link->state, line,
                                             m_server.options(), m_server.sessionPeaks(), stopped);
        if (!reply || stopped()) break;
        if (reply->empty()) continue;
        if (link->outputBytes + reply->size() + 1 > kMaxOutputBytes) {
            link->state->fail(instrument::error::kTooMuchData,
                              "more than " + std::to_string(kMaxOutputBytes) +
                                  " bytes of answers left unread; this answer was dropped");
            continue;
        }
        *reply += '\n';
        link->outputBytes += reply->size();
        m_peaks.outputBytes = std::max(m_peaks.outputBytes, link->outputBytes);
        link->output.push_back(std::move(*reply));
        m_changes.wakeAll();
    }
    if (link->destroyed) co_return;
    --link->liveRuns;
    if (link->generation == generation) link->running = false;
    m_changes.wakeAll();
}

asio::awaitable<std::string> Vxi11Server::read(Vxi11Link& link, const vxi11::ReadArgs& args) {
    Error error = co_await access(link, args.flags, args.lockTimeoutMs);
    if (error == Error::None) {
        error = co_await waitFor(link, args.ioTimeoutMs,
                                 [&link] { return !link.output.empty() || !link.running; });
    }
    if (error != Error::None) co_return vxi11::readResult(error, 0, {});
    // Nothing was asked, or a cleared link: no answer will come.
    if (link.output.empty()) co_return vxi11::readResult(Error::IoTimeout, 0, {});
    std::string& answer = link.output.front();
    std::size_t count = std::min<std::size_t>({answer.size(), args.requestSize, kMaxReadBytes});
    std::int32_t reason = 0;
    if ((args.flags & vxi11::kTermCharSet) != 0) {
        const std::size_t at = answer.find(args.termChar);
        if (at != std::string::npos && at < count) {
            count = at + 1;
            reason |= vxi11::kReasonTermChar;
        }
    }
    if (count == answer.size()) reason |= vxi11::kReasonEnd;
    if (count == args.requestSize && (reason & vxi11::kReasonEnd) == 0)
        reason |= vxi11::kReasonRequestCount;
    std::string data = answer.substr(0, count);
    link.outputBytes -= count;
    if (count == answer.size()) {
        link.output.pop_front();
    } else {
        answer.erase(0, count);
    }
    m_server.noteReply();
    co_return vxi11::readResult(Error::None, reason, data);
}

asio::awaitable<std::optional<std::string>> Vxi11Server::ask(Vxi11Link& link,
                                                             std::string_view message) {
    co_return co_await scpi::runProgramMessage(m_server.commands(), link.state, message,
                                               m_server.options(), m_server.sessionPeaks(),
                                               [&link] { return link.destroyed; });
}

asio::awaitable<std::string> Vxi11Server::generic(Vxi11Link& link, Procedure procedure,
                                                  const vxi11::GenericArgs& args) {
    const Error error = co_await access(link, args.flags, args.lockTimeoutMs);
    if (error != Error::None) {
        if (procedure == Procedure::DeviceReadStb) co_return vxi11::readStbResult(error, 0);
        co_return vxi11::errorResult(error);
    }
    switch (procedure) {
        case Procedure::DeviceReadStb: {
            // The unit's status byte as *STB? makes it, with this link's own answers waiting
            // (Message Available) in place of the other clients'.
            const auto answer = co_await ask(link, "*STB?");
            int value = 0;
            if (answer) std::from_chars(answer->data(), answer->data() + answer->size(), value);
            value &= ~instrument::StatusRegisters::kMessageAvailable;
            if (!link.output.empty()) value |= instrument::StatusRegisters::kMessageAvailable;
            co_return vxi11::readStbResult(Error::None, static_cast<std::uint8_t>(value));
        }
        case Procedure::DeviceTrigger:
            co_await ask(link, "*TRG");
            co_return vxi11::errorResult(Error::None);
        case Procedure::DeviceClear: {
            // IEEE 488.2's device clear: the input and the answers go, and so does a wait for
            // operation complete (a pending *OPC, or *OPC? and *WAI in the message running).
            abandonRun(link);
            link.input.clear();
            link.output.clear();
            link.outputBytes = 0;
            // The link's own *OPC only: another client's wait on the same unit goes on.
            link.state->cancelOperationsComplete();
            m_changes.wakeAll();
            co_return vxi11::errorResult(Error::None);
        }
        default:
            // Remote and local switch a GPIB instrument's front panel; these units have none.
            co_return vxi11::errorResult(Error::None);
    }
}

void Vxi11Server::abandonRun(Vxi11Link& link) {
    ++link.generation;
    link.running = false;
}

asio::awaitable<std::string> Vxi11Server::lock(Vxi11Link& link, const vxi11::LockArgs& args) {
    const Error error = co_await access(link, args.flags, args.lockTimeoutMs);
    if (error != Error::None) co_return vxi11::errorResult(error);
    m_lockHolders[link.unit] = link.id;
    co_return vxi11::errorResult(Error::None);
}

std::string Vxi11Server::unlock(Vxi11Link& link) {
    const auto holder = m_lockHolders.find(link.unit);
    if (holder == m_lockHolders.end() || holder->second != link.id)
        return vxi11::errorResult(Error::NoLockHeld);
    m_lockHolders.erase(holder);
    m_changes.wakeAll();
    return vxi11::errorResult(Error::None);
}

std::string Vxi11Server::destroyLink(std::int32_t id) {
    const auto found = m_links.find(id);
    if (found == m_links.end()) return vxi11::errorResult(Error::InvalidLink);
    Vxi11Link& link = *found->second;
    link.destroyed = true;
    abandonRun(link);
    const auto holder = m_lockHolders.find(link.unit);
    if (holder != m_lockHolders.end() && holder->second == id) m_lockHolders.erase(holder);
    m_links.erase(found);
    m_changes.wakeAll();
    return vxi11::errorResult(Error::None);
}

// The abort channel is a connection of its own, so "the client's own link" is one its host made:
// another host cannot end a link's calls by guessing its small id.
std::string Vxi11Server::handleAbort(const Vxi11Connection& connection,
                                     const vxi11::LinkArgs& args) {
    const auto found = m_links.find(args.link);
    if (found == m_links.end() || !found->second->owner ||
        found->second->owner->peerAddress() != connection.peerAddress())
        return vxi11::errorResult(Error::InvalidLink);
    ++found->second->aborts;
    m_changes.wakeAll();
    return vxi11::errorResult(Error::None);
}

void Vxi11Server::connectionClosed(const Vxi11Connection& connection) {
    std::vector<std::int32_t> owned;
    for (const auto& [id, link] : m_links) {
        if (link->owner == &connection) owned.push_back(id);
    }
    for (const std::int32_t id : owned) destroyLink(id);
}

scpi::ServerFaceMaker vxi11Face() {
    return [](scpi::Server& server, std::ostream& out) -> std::unique_ptr<scpi::ServerFace> {
        std::unique_ptr<Vxi11Server> face;
        try {
            face = std::make_unique<Vxi11Server>(server);
        } catch (const asio::system_error& e) {
            const auto& options = server.options().vxi11;
            throw std::runtime_error("cannot listen for VXI-11 on " +
                                     options.address.value_or(server.options().address) + ":" +
                                     std::to_string(options.port) + ": " + e.code().message());
        }
        // Printed once the portmapper knows the port, so a client started on it finds it.
        face->start();
        out << "vxi-11 on " << face->address() << ":" << face->corePort() << " abort "
            << face->abortPort() << std::endl;
        return face;
    };
}

}  // namespace lan
