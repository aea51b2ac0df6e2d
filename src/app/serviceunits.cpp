#include "serviceunits.h"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <future>
#include <utility>
#include <vector>

#include "serviceunitaccess.h"

namespace app {

namespace {

// Waits on the calling thread for what the link completes on `executor`.
template <typename Result, typename Start>
Result waitFor(asio::io_context& io, Start start) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    start(asio::bind_executor(io.get_executor(),
                              [promise](Result result) { promise->set_value(std::move(result)); }));
    return future.get();
}

}  // namespace

ServiceUnits::ServiceUnits(usb::HidPlatform& platform)
    : m_work(asio::make_work_guard(m_io)), m_link(platform) {
    m_thread = std::thread([this] { m_io.run(); });
    // The stream's wake runs on the publishing thread (a unit's, or a device's): it only posts.
    m_subscription = m_changes.subscribe([this] { asio::post(m_io, [this] { deliver(); }); });
}

ServiceUnits::~ServiceUnits() {
    m_work.reset();
    m_io.stop();
    if (m_thread.joinable()) m_thread.join();
}

std::unique_ptr<tango::UnitAccess> ServiceUnits::unitFor(const std::optional<std::string>& serial,
                                                         std::size_t position) {
    return std::make_unique<ServiceUnitAccess>(*this, serial, position);
}

// An exchange of an idle unit begins on the device's thread: each hand-off to the unit's
// thread and back wakes a sleeping processor, which costs more than a fast unit's whole
// exchange. A reply slower than the link's first wait is waited out on the unit's thread.
instrument::UnitReply ServiceUnits::exchange(int number, std::string command, bool urgent) {
    if (auto begun = m_link.tryExchangeHere(number, command)) {
        if (!begun->unfinished) return std::move(begun->reply);
        instrument::UnitReply reply = waitFor<instrument::UnitReply>(
            m_io, [&](auto handler) { m_link.asyncFinish(number, std::move(handler)); });
        reply.sent = begun->reply.sent;
        reply.sentWall = begun->reply.sentWall;
        return reply;
    }
    return waitFor<instrument::UnitReply>(m_io, [&](auto handler) {
        m_link.asyncExchange(number, std::move(command), urgent, std::move(handler));
    });
}

std::optional<instrument::UnitIdentity> ServiceUnits::unitWithSerial(
    const std::string& serial) const {
    std::optional<instrument::UnitIdentity> remembered;
    for (instrument::UnitIdentity& unit : m_link.units()) {
        if (unit.serial != serial) continue;
        if (unit.present) return std::move(unit);
        if (!remembered) remembered = std::move(unit);
    }
    return remembered;
}

std::optional<std::string> ServiceUnits::serialAt(std::size_t position) const {
    std::size_t seen = 0;
    for (const instrument::UnitIdentity& unit : m_link.units()) {
        if (!unit.present || unit.serial.empty()) continue;
        if (seen++ == position) return unit.serial;
    }
    return std::nullopt;
}

bool ServiceUnits::present(const std::string& serial) {
    if (const auto unit = unitWithSerial(serial); unit && unit->present) return true;
    {
        std::lock_guard lock(m_discoveryMutex);
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastRediscovery < kRediscoveryInterval) return false;
        m_lastRediscovery = now;
    }
    waitFor<std::size_t>(m_io, [&](auto handler) { m_link.asyncRediscover(std::move(handler)); });
    const auto unit = unitWithSerial(serial);
    return unit && unit->present;
}

int ServiceUnits::listen(std::string serial, Listener listener) {
    std::lock_guard lock(m_listenersMutex);
    const int id = m_nextListener++;
    m_listeners.emplace(id, Listening{std::move(serial), std::move(listener)});
    return id;
}

void ServiceUnits::unlisten(int id) {
    std::lock_guard lock(m_listenersMutex);
    m_listeners.erase(id);
}

void ServiceUnits::deliver() {
    std::vector<instrument::ChangeEvent> events;
    m_subscription->take(events);
    if (events.empty()) return;
    // The events name units by number; the devices know theirs by serial, wherever it is.
    const std::vector<instrument::UnitIdentity> units = m_link.units();
    std::lock_guard lock(m_listenersMutex);
    for (const instrument::ChangeEvent& event : events) {
        const std::string* serial = nullptr;
        for (const instrument::UnitIdentity& unit : units) {
            if (unit.number == event.unit) serial = &unit.serial;
        }
        if (!serial || serial->empty()) continue;
        for (const auto& [id, listening] : m_listeners) {
            if (listening.serial == *serial) listening.listener(event);
        }
    }
}

}  // namespace app
