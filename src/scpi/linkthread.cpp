#include "scpi/linkthread.h"

#include <algorithm>
#include <future>

#include "unit/commands.h"
#include "unit/synthesizer.h"

namespace scpi {

LinkThread::LinkThread(usb::HidPlatform& platform) : m_platform(platform) {
    m_thread = std::thread(&LinkThread::loop, this);
    std::promise<void> found;
    enqueue(
        [this, &found] {
            discover();
            found.set_value();
        },
        false);
    found.get_future().wait();
}

LinkThread::~LinkThread() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
    // Jobs never run: their handlers go with them, on this thread, before the platform does.
    m_jobs.clear();
}

std::optional<UnitReply> LinkThread::tryExchangeHere(int unit, const std::string& command) {
    std::unique_lock link(m_linkMutex, std::try_to_lock);
    // A gone unit may need a discovery first, which is the link thread's work.
    if (!link.owns_lock() || linkIndex(unit) == 0) return std::nullopt;
    {
        // Queued exchanges (a sweep step due) go first.
        std::lock_guard lock(m_mutex);
        if (!m_jobs.empty()) return std::nullopt;
    }
    UnitReply reply = exchangeWith(unit, command);
    if (reply.result == usb::ExchangeResult::Failed) {
        // Looking for the units again is the link thread's work, not the caller's.
        enqueue(
            [this] {
                if (rediscoveryDue()) discover();
            },
            false);
    }
    return reply;
}

void LinkThread::post(std::function<void(usb::UsbLink&)> job) {
    enqueue([this, job = std::move(job)] { job(*m_link); }, false);
}

void LinkThread::enqueue(std::function<void()> job, bool urgent) {
    {
        std::lock_guard lock(m_mutex);
        if (urgent) {
            m_jobs.push_front(std::move(job));
        } else {
            m_jobs.push_back(std::move(job));
        }
    }
    m_wake.notify_one();
}

void LinkThread::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping) break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        std::lock_guard link(m_linkMutex);
        job();
    }
    std::lock_guard link(m_linkMutex);
    m_link.reset();
}

std::vector<UnitIdentity> LinkThread::units() const {
    std::lock_guard lock(m_rosterMutex);
    return m_roster;
}

std::uint64_t LinkThread::discoveries() const {
    std::lock_guard lock(m_rosterMutex);
    return m_discoveries;
}

std::vector<std::string> LinkThread::discoveryNotes() const {
    std::lock_guard lock(m_rosterMutex);
    return m_rosterNotes;
}

// Matches what the link finds to the units known: a unit keeps its number, and one seen at the
// same path with the same serial keeps its identity without its model and firmware read again.
void LinkThread::discover() {
    m_lastDiscovery = std::chrono::steady_clock::now();
    m_notes.clear();
    if (!m_link) m_link = std::make_unique<usb::UsbLink>(m_platform);
    // What a person must hear of the discovery: units the server may not serve.
    for (const usb::ExaminedInterface& found : m_link->findUnits().interfaces) {
        if (found.verdict == usb::Verdict::AccessDenied) {
            m_notes.push_back("unit at " + found.path + " cannot be opened: no access rights");
        } else if (found.verdict == usb::Verdict::Held) {
            m_notes.push_back("unit at " + found.path + " is in use by " + found.why +
                              "; not served");
        }
    }
    std::vector<int> index(m_units.size(), 0);
    for (int k = 1; k <= m_link->unitCount(); ++k) {
        const std::string& path = m_link->unitPath(k);
        const std::string serial = exchangeAt(k, unit::readCommand(unit::Location::Serial)).text;
        // A unit without a serial is known by its path. A serial read that failed last time matches
        // by path too, so the unit keeps its number and its entry instead of leaving one behind
        // that is never present again.
        const auto known = std::find_if(m_units.begin(), m_units.end(), [&](const UnitIdentity& u) {
            return index[static_cast<std::size_t>(u.number - 1)] == 0 &&
                   (serial.empty() || u.serial.empty() ? u.path == path : u.serial == serial);
        });
        if (known != m_units.end() && known->present && known->path == path &&
            (serial.empty() || known->serial == serial)) {
            index[static_cast<std::size_t>(known->number - 1)] = k;
            continue;
        }
        UnitIdentity identity;
        identity.number =
            known != m_units.end() ? known->number : static_cast<int>(m_units.size()) + 1;
        identity.path = path;
        identity.serial = serial;
        identity.model = exchangeAt(k, unit::readCommand(unit::Location::Model)).text;
        identity.firmware = exchangeAt(k, unit::readCommand(unit::Location::Firmware)).text;
        if (known != m_units.end()) {
            *known = std::move(identity);
            index[static_cast<std::size_t>(known->number - 1)] = k;
        } else {
            m_units.push_back(std::move(identity));
            index.push_back(k);
        }
    }
    for (std::size_t i = 0; i < m_units.size(); ++i) m_units[i].present = index[i] != 0;
    m_linkIndex = std::move(index);
    std::lock_guard lock(m_rosterMutex);
    m_roster = m_units;
    m_rosterNotes = m_notes;
    ++m_discoveries;
}

std::size_t LinkThread::rediscover() {
    discover();
    return static_cast<std::size_t>(
        std::count_if(m_linkIndex.begin(), m_linkIndex.end(), [](int k) { return k != 0; }));
}

bool LinkThread::rediscoveryDue() const {
    return std::chrono::steady_clock::now() - m_lastDiscovery >= kRediscoveryInterval;
}

int LinkThread::linkIndex(int unit) const {
    if (unit < 1 || unit > static_cast<int>(m_linkIndex.size())) return 0;
    return m_linkIndex[static_cast<std::size_t>(unit - 1)];
}

// A unit that is gone is looked for again, at most once a rediscovery interval, so a unit
// plugged back in answers the next command sent to it.
UnitReply LinkThread::exchangeNow(int unit, const std::string& command) {
    if (linkIndex(unit) == 0 && unit >= 1 && unit <= static_cast<int>(m_units.size()) &&
        rediscoveryDue()) {
        discover();
    }
    UnitReply reply = exchangeWith(unit, command);
    if (reply.result == usb::ExchangeResult::Failed && rediscoveryDue()) discover();
    return reply;
}

UnitReply LinkThread::exchangeWith(int unit, const std::string& command) {
    const int index = linkIndex(unit);
    if (index == 0) return {};
    UnitReply reply = exchangeAt(index, command);
    // The device failed (unplugged): the unit is gone until a discovery finds it again.
    if (reply.result == usb::ExchangeResult::Failed) {
        m_linkIndex[static_cast<std::size_t>(unit - 1)] = 0;
    }
    return reply;
}

UnitReply LinkThread::exchangeAt(int index, const std::string& command) {
    UnitReply reply;
    if (!m_link || index < 1 || index > m_link->unitCount()) return reply;
    m_link->chooseUnit(index);
    reply.sent = std::chrono::steady_clock::now();
    usb::Reply answer = m_link->exchange(command);
    reply.received = std::chrono::steady_clock::now();
    reply.result = answer.result;
    reply.text = std::move(answer.text);
    return reply;
}

}  // namespace scpi
