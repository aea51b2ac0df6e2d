/*
 * Streams unit states and changes to browsers, one coroutine per client on the server's io
 * context. serve subscribes the client, counts it, starts a reader that notices its leaving and
 * writes the response head; send then writes the whole statuses and loops over batches taken from
 * the subscription. Publishing threads reach a stream only by posting a cancel of its timer, so
 * the client's fields stay with the network thread. The counters and the stop flag sit in a shared
 * State, which the coroutines look at again after waiting.
 */
#include "web/eventstream.h"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cmath>
#include <nlohmann/json.hpp>

#include "sweep/sweepplan.h"

namespace web {

namespace {

using Json = nlohmann::json;

// A browser that loses the stream asks again after this, in ms.
constexpr int kRetryMs = 2000;

const char* kindName(instrument::Change change) {
    using instrument::Change;
    // There is no default case, so a compiler that warns of unhandled enumerators points at a
    // newly added Change. The names are part of what the page receives.
    switch (change) {
        case Change::Frequency:
            return "frequency";
        case Change::Level:
            return "level";
        case Change::Output:
            return "output";
        case Change::Lock:
            return "lock";
        case Change::Temperature:
            return "temperature";
        case Change::SweepStep:
            return "sweepStep";
        case Change::SweepState:
            return "sweepState";
        case Change::Presence:
            return "presence";
    }
    return "unknown";
}

double milliseconds(std::chrono::steady_clock::duration time) {
    return std::chrono::duration<double, std::milli>(time).count();
}

Json shapeJson(const SweepShape& shape) {
    return Json{{"points", shape.points},
                {"dwellMs", shape.dwellMs},
                {"continuous", shape.continuous},
                {"triggered", shape.triggered},
                {"list", shape.list}};
}

}  // namespace

// Only list mode with an explicit list takes its points from listMhz; other settings are counted
// as a grid from start to stop, with the unit's limits standing in for an end that is not set.
SweepShape sweepShapeOf(const instrument::SweepSettings& settings, double fminMhz, double fmaxMhz) {
    SweepShape shape;
    shape.continuous = settings.continuous;
    shape.triggered = settings.trigger == instrument::TriggerSource::Bus;
    std::chrono::microseconds dwell = settings.dwell;
    if (settings.mode == instrument::FrequencyMode::List &&
        settings.listType == instrument::ListType::List) {
        shape.list = true;
        shape.points = settings.listMhz.size();
        if (!settings.listDwell.empty()) {
            std::chrono::microseconds sum{0};
            // A dwell list shorter than the points is used over again. Three points with dwells of
            // 10 and 20 ms sum to 10 + 20 + 10 = 40 ms, a mean of 13.333 ms after the division in
            // whole microseconds.
            for (std::size_t k = 0; k < shape.points; ++k)
                sum += settings.listDwell[k % settings.listDwell.size()];
            dwell =
                shape.points == 0
                    ? settings.listDwell.front()
                    : std::chrono::microseconds(sum.count() / static_cast<long long>(shape.points));
        }
    } else {
        const double start = settings.startMhz.value_or(fminMhz);
        const double stop = settings.stopMhz.value_or(fmaxMhz);
        // The grid needs a step that points towards the stop: from 100 down to 90 MHz with a
        // stepMhz of 5 it gets -5.
        const double step = stop < start ? -settings.stepMhz : settings.stepMhz;
        const auto steps = sweep::SweepPlan::grid(start, stop, step).stepsPerPass();
        shape.points = steps ? static_cast<std::size_t>(*steps) : 0;
    }
    shape.dwellMs =
        shape.triggered ? 0.0 : std::chrono::duration<double, std::milli>(dwell).count();
    return shape;
}

std::string serverSentEvent(const std::string& name, std::uint64_t id, const std::string& json) {
    std::string text = "event: " + name + "\n";
    if (id != 0) text += "id: " + std::to_string(id) + "\n";
    // The empty line is what makes the browser deliver the event. A line feed inside the JSON
    // would end the data line early, hence the one-line rule.
    text += "data: " + json + "\n\n";
    return text;
}

// State of one stream, owned by the serve and send coroutines. The wake callback, the reader and
// the client list hold it weakly, so none of them keeps an ended stream alive. The deadline is a
// reference and must outlive the stream.
struct EventStream::Client {
    Client(asio::io_context& io, std::shared_ptr<asio::ip::tcp::socket> s, scpi::Deadline& d,
           std::chrono::seconds write)
        : socket(std::move(s)), deadline(d), writeTime(write), wake(io) {}

    std::shared_ptr<asio::ip::tcp::socket> socket;
    scpi::Deadline& deadline;
    std::chrono::seconds writeTime;
    // Waits for the next change or the keep-alive; cancelled by the subscription's wake.
    asio::steady_timer wake;
    std::shared_ptr<instrument::ChangeStream::Subscription> subscription;
    // Set by the reader when the socket's read ends. A cancelled timer does not say why it was
    // cancelled, so send tests this after its waits.
    bool gone = false;
};

// Half the connections, held between 1 and kMostClients: 20 connections give 8 streams, 6 give 3,
// and 1 still gives 1.
EventStream::EventStream(scpi::Server& server)
    : m_server(server),
      m_mostClients(
          std::clamp<std::size_t>(server.options().http.maxConnections / 2, 1, kMostClients)) {}

void EventStream::stop() {
    // Set before the timers are cancelled, so that a woken stream finds it and ends. A stream in
    // the middle of a write sees it only when that write completes. Nothing clears it again, so
    // admits() stays false.
    m_state->stopped = true;
    for (auto& weak : m_clientList) {
        if (auto client = weak.lock()) client->wake.cancel();
    }
    m_clientList.clear();
}

// Counts the client without asking admits(), which is the caller's part. The subscription comes
// before the first status is read, so a change in between is queued rather than missed.
asio::awaitable<void> EventStream::serve(std::shared_ptr<asio::ip::tcp::socket> socket,
                                         scpi::Deadline& deadline,
                                         std::vector<std::pair<std::string, std::string>> fields,
                                         StatusReader status, std::chrono::seconds writeTime,
                                         int unit) {
    auto client = std::make_shared<Client>(m_server.io(), socket, deadline, writeTime);
    // The client owns the subscription, whose callback refers back to the client; a shared pointer
    // there would be a cycle that frees neither.
    const std::weak_ptr<Client> weak = client;
    // The wake comes on the publishing thread: the timer is the network thread's.
    client->subscription = m_server.changes().subscribe(
        [weak, executor = m_server.io().get_executor()] {
            asio::post(executor, [weak] {
                if (auto woken = weak.lock()) woken->wake.cancel();
            });
        },
        kClientQueue);
    // Ended streams do not take themselves off the list; their entries go when the next client
    // comes.
    std::erase_if(m_clientList, [](const auto& entry) { return entry.expired(); });
    m_clientList.push_back(client);
    // The coroutine's own reference, so the count can still be lowered at the end when this object
    // has gone.
    const std::shared_ptr<State> state = m_state;
    ++state->clients;
    state->peaks.clients = std::max(state->peaks.clients, state->clients);

    // A stream's client sends nothing more; what it sends is dropped, and its leaving (the
    // read's end) ends the stream at once rather than at the next keep-alive.
    asio::co_spawn(
        m_server.io(),
        [socket, weak]() -> asio::awaitable<void> {
            std::array<char, 512> dropped{};
            for (;;) {
                asio::error_code ec;
                co_await socket->async_read_some(asio::buffer(dropped),
                                                 asio::redirect_error(asio::use_awaitable, ec));
                if (ec) break;
            }
            if (auto left = weak.lock()) {
                left->gone = true;
                left->wake.cancel();
            }
        },
        asio::detached);

    // The head gives no length: the stream's end is the end of the connection, hence Connection:
    // close.
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n";
    for (const auto& [name, value] : fields) head += name + ": " + value + "\r\n";
    head += "\r\n";
    head += "retry: " + std::to_string(kRetryMs) + "\n\n";
    client->deadline.setAfter(writeTime, "an event stream left unread");
    asio::error_code ec;
    co_await asio::async_write(*socket, asio::buffer(head),
                               asio::redirect_error(asio::use_awaitable, ec));
    client->deadline.clear();
    if (!ec && !state->stopped) co_await send(client, std::move(status), unit);
    // An early return from send arrives here too. The count must fall for the rise above, or
    // admits() would go on counting a stream that has ended.
    client->subscription.reset();
    --state->clients;
}

asio::awaitable<void> EventStream::send(std::shared_ptr<Client> client, StatusReader status,
                                        int only) {
    // Gives false when the write failed. The deadline runs only during a write, so a client is not
    // closed for a quiet stretch without changes.
    const auto write = [client](const std::string& bytes) -> asio::awaitable<bool> {
        client->deadline.setAfter(client->writeTime, "an event stream left unread");
        asio::error_code ec;
        co_await asio::async_write(*client->socket, asio::buffer(bytes),
                                   asio::redirect_error(asio::use_awaitable, ec));
        client->deadline.clear();
        co_return !ec;
    };
    const std::shared_ptr<State> state = m_state;
    // The page starts from each unit's whole status; the changes since its subscription wait
    // meanwhile in its queue.
    const int units = static_cast<int>(m_server.instruments().size());
    // With three units, only = 0 runs through 1, 2 and 3, while only = 2 runs once, for unit 2.
    for (int unit = only == 0 ? 1 : only; unit <= (only == 0 ? units : only); ++unit) {
        const std::string json = co_await status(unit);
        // An empty status ends the stream, since the page would have no state to apply the changes
        // to.
        if (json.empty() || client->gone || state->stopped) co_return;
        if (!co_await write(statusEvent(unit, json)) || state->stopped) co_return;
    }
    std::vector<instrument::ChangeEvent> events;
    while (!client->gone && !state->stopped) {
        // A wake that came during a write found no wait to cancel, so the queue is looked at
        // before sleeping. An event published just after this test posts its cancel to this
        // thread, where it runs once the wait has begun.
        if (client->subscription->waiting() == 0) {
            client->wake.expires_after(kKeepAlive);
            asio::error_code ec;
            co_await client->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (client->gone || state->stopped) break;
            // No error means the timer ran out with nothing to send; a cancelled wait carries an
            // error and goes on to take the events. A line starting with a colon is a comment that
            // browsers skip.
            if (!ec) {
                if (!co_await write(": keep-alive\n\n")) break;
                continue;
            }
        }
        events.clear();
        const std::uint64_t lost = client->subscription->take(events);
        if (only != 0)
            std::erase_if(events, [only](const auto& event) { return event.unit != only; });
        // A wake may leave nothing to send, for instance when only other units changed.
        if (events.empty()) continue;
        state->peaks.lost += lost;
        state->peaks.batchEvents = std::max(state->peaks.batchEvents, events.size());
        std::string batch;
        // The loss belongs to the batch as a whole, so its first event alone reports it and a page
        // adding the figures up counts it once.
        for (std::size_t k = 0; k < events.size(); ++k)
            batch += changeEvent(events[k], k == 0 ? lost : 0);
        state->peaks.batchBytes = std::max(state->peaks.batchBytes, batch.size());
        if (!co_await write(batch)) break;
    }
}

std::optional<SweepShape> EventStream::shapeOf(int unit) const {
    const auto& instruments = m_server.instruments();
    // Units count from 1 and the vector from 0, so unit 1 is element 0. Numbers outside the range
    // give no shape, which statusEvent sends as null.
    if (unit < 1 || unit > static_cast<int>(instruments.size())) return std::nullopt;
    auto& service = *instruments[static_cast<std::size_t>(unit - 1)];
    const auto limits = service.knownLimits();
    // Limits not yet known count as 0, which matters only where the settings leave start or stop
    // open.
    return sweepShapeOf(service.settings(), limits ? limits->fminMhz : 0.0,
                        limits ? limits->fmaxMhz : 0.0);
}

std::string EventStream::statusEvent(int unit, const std::string& status) const {
    Json sweep = nullptr;
    // The status is spliced in as text rather than parsed again, so it must be one complete JSON
    // value on a single line. The event has no id, which leaves the browser's last event id as it
    // was.
    if (const auto shape = shapeOf(unit)) sweep = shapeJson(*shape);
    // The status is JSON made by statusJson already.
    return serverSentEvent("status", 0,
                           "{\"unit\":" + std::to_string(unit) + ",\"status\":" + status +
                               ",\"sweep\":" + sweep.dump() + "}");
}

std::string EventStream::changeEvent(const instrument::ChangeEvent& event,
                                     std::uint64_t lost) const {
    // JSON has no NaN or infinity, so such a value goes out as null.
    Json json{{"sequence", event.sequence},
              {"unit", event.unit},
              {"kind", kindName(event.what)},
              {"value", std::isfinite(event.value) ? Json(event.value) : Json(nullptr)}};
    if (event.step) {
        const auto& step = *event.step;
        json["step"] = {
            {"index", step.index},
            {"pass", step.pass},
            {"sentMs",
             std::chrono::duration<double, std::milli>(step.sentWall.time_since_epoch()).count()},
            {"exchangeMs", milliseconds(step.replied - step.sent)}};
    }
    // Only a sweep state other than 0 brings the shape along; step events leave it out and rely on
    // the one sent before.
    if (event.what == instrument::Change::SweepState && event.value != 0.0) {
        if (const auto shape = shapeOf(event.unit)) json["sweep"] = shapeJson(*shape);
    }
    if (lost != 0) json["lost"] = lost;
    return serverSentEvent("change", event.sequence, json.dump());
}

}  // namespace web
