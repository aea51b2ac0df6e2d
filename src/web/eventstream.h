#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "instrument/changestream.h"
#include "instrument/unitservice.h"
#include "scpi/deadline.h"
#include "scpi/server.h"

namespace web {

// What a page follows of a running sweep beside its steps: how many points a pass has and how
// long each dwells, so it can say "step n of N" and the time left.
struct SweepShape {
    std::size_t points = 0;
    double dwellMs = 0.0;  // the mean over the points; 0 for a triggered sweep
    bool continuous = false;
    bool triggered = false;
    bool list = false;
};

// `/api/events`: the change stream of every unit as Server-Sent Events, on the web face's own
// connections and thread. Each client has its own bounded subscription to the server's
// instrument::ChangeStream; what it has not yet taken folds to the latest of each unit and kind
// while its socket is full, so a stalled browser holds at most that and one batch being written,
// and is closed when a write stays unread for the face's write time.
class EventStream {
  public:
    // Streams at once; each holds one of the face's connections, so they take at most half of
    // them and leave the rest to the pages' requests.
    static constexpr std::size_t kMostClients = 8;
    // Events a client may have waiting before they fold.
    static constexpr std::size_t kClientQueue = 256;
    // A comment line this often keeps proxies and the browser from taking a quiet stream for a
    // dead one.
    static constexpr std::chrono::seconds kKeepAlive{15};

    using StatusReader = std::function<asio::awaitable<std::string>(int unit)>;

    explicit EventStream(scpi::Server& server);

    bool admits() const { return !m_state->stopped && m_state->clients < m_mostClients; }
    std::size_t mostClients() const { return m_mostClients; }
    std::size_t clients() const { return m_state->clients; }

    // Writes the response head (`fields` besides the stream's own), one "status" event per unit
    // read by `status`, then a "change" event for each change until the client leaves, a write
    // stays unread past `writeTime` (through `deadline`, which closes the connection), or stop().
    // `unit`: that unit's status and changes only; 0: every unit's.
    asio::awaitable<void> serve(std::shared_ptr<asio::ip::tcp::socket> socket,
                                scpi::Deadline& deadline,
                                std::vector<std::pair<std::string, std::string>> fields,
                                StatusReader status, std::chrono::seconds writeTime, int unit = 0);
    // Ends every stream.
    void stop();

    struct Peaks {
        std::size_t clients = 0;
        std::size_t batchEvents = 0;  // taken for one write
        std::size_t batchBytes = 0;   // the largest write
        std::uint64_t lost = 0;       // folded away, all clients together
    };
    Peaks peaks() const { return m_state->peaks; }

  private:
    struct Client;
    asio::awaitable<void> send(std::shared_ptr<Client> client, StatusReader status, int unit);
    std::string statusEvent(int unit, const std::string& status) const;
    std::string changeEvent(const instrument::ChangeEvent& event, std::uint64_t lost) const;
    std::optional<SweepShape> shapeOf(int unit) const;

    scpi::Server& m_server;
    std::size_t m_mostClients;
    // What the streams look at after each wait: it outlives this object for a stream that
    // resumes after the face has gone, which then ends without touching anything else.
    struct State {
        std::size_t clients = 0;
        bool stopped = false;
        Peaks peaks;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::vector<std::weak_ptr<Client>> m_clientList;
};

// A sweep's shape from the unit's settings as its sweep was started with them.
SweepShape sweepShapeOf(const instrument::SweepSettings& settings, double fminMhz, double fmaxMhz);

// One event on the wire: "event: NAME\nid: ID\ndata: JSON\n\n" (no id when 0). `json` is one
// line.
std::string serverSentEvent(const std::string& name, std::uint64_t id, const std::string& json);

}  // namespace web
