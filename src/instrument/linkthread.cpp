#include "instrument/linkthread.h"

#include <algorithm>
#include <future>

#include "unit/commands.h"
#include "unit/synthesizer.h"

namespace instrument {

namespace {

// The instants read at the device calls themselves, when the link has them, in place of those
// read around the whole exchange: a discovery's or a settled reply's work before the write
// stays out of a step's times.
void useWireInstants(UnitReply& reply, const usb::Reply& answer) {
    if (!answer.wire) return;
    reply.sent = answer.wire->written;
    reply.sentWall = answer.wire->writtenWall;
    reply.received = answer.wire->read;
    reply.receivedWall = answer.wire->readWall;
}

bool inRange(int unit) {
    return unit >= 1 && unit <= LinkThread::kMaxNumber;
}

}  // namespace

LinkThread::LinkThread(usb::HidPlatform& platform) : m_platform(platform) {
    m_aloneThread = std::thread(&LinkThread::runAlone, this);
    std::promise<void> found;
    enqueueAlone([this, &found] {
        discover();
        found.set_value();
    });
    found.get_future().wait();
}

LinkThread::~LinkThread() {
    {
        const std::lock_guard lock(m_aloneMutex);
        m_aloneStopping = true;
    }
    m_aloneWake.notify_all();
    m_aloneThread.join();
    {
        // A unit's thread waiting for a discovery that will not run any more stops waiting.
        const std::lock_guard lock(m_discoveryMutex);
        m_stopping = true;
    }
    m_discovered.notify_all();
    for (auto& queue : m_queues) {
        if (!queue) continue;
        {
            const std::lock_guard lock(queue->mutex);
            queue->stopping = true;
        }
        queue->wake.notify_all();
        queue->thread.join();
    }
    // Jobs never run: their handlers go with them, on this thread, before the platform does.
    for (auto& queue : m_queues) {
        if (!queue) continue;
        queue->finishing = nullptr;
        queue->steps.clear();
        queue->others.clear();
    }
    m_aloneJobs.clear();
    m_link.reset();
}

LinkThread::UnitQueue& LinkThread::queueOf(int unit) {
    const auto slot = static_cast<std::size_t>(inRange(unit) ? unit : 0);
    const std::lock_guard lock(m_queuesMutex);
    auto& queue = m_queues[slot];
    if (!queue) {
        queue = std::make_unique<UnitQueue>();
        queue->thread = std::thread(&LinkThread::runUnit, this, std::ref(*queue));
    }
    return *queue;
}

void LinkThread::enqueue(int unit, std::function<void()> job, bool urgent) {
    UnitQueue& queue = queueOf(unit);
    {
        const std::lock_guard lock(queue.mutex);
        (urgent ? queue.steps : queue.others).push_back(std::move(job));
    }
    queue.wake.notify_one();
}

void LinkThread::enqueueFinish(int unit, std::function<void()> job) {
    UnitQueue& queue = queueOf(unit);
    {
        const std::lock_guard lock(queue.mutex);
        queue.finishing = std::move(job);
        queue.busy = false;
    }
    queue.wake.notify_all();
}

void LinkThread::enqueueAlone(std::function<void()> job) {
    {
        const std::lock_guard lock(m_aloneMutex);
        m_aloneJobs.push_back(std::move(job));
    }
    m_aloneWake.notify_one();
}

// The rest of an exchange begun on a client's thread goes first of all. A step due goes next, but
// a query that waits runs before the next step: a unit sweeping with no dwell would otherwise
// never let a query through.
void LinkThread::runUnit(UnitQueue& queue) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(queue.mutex);
            queue.wake.wait(lock, [&queue] {
                return queue.stopping || (!queue.busy && (queue.finishing || !queue.steps.empty() ||
                                                          !queue.others.empty()));
            });
            if (queue.stopping) return;
            queue.busy = true;
            if (queue.finishing) {
                job = std::move(queue.finishing);
                queue.finishing = nullptr;
            } else {
                const bool step =
                    !queue.steps.empty() && (queue.others.empty() || !queue.stepRanLast);
                auto& from = step ? queue.steps : queue.others;
                job = std::move(from.front());
                from.pop_front();
                queue.stepRanLast = step;
            }
        }
        job();
        release(queue);
    }
}

// The unit's thread is woken only for work: waking it for nothing after each exchange begun on
// the network thread would cost that thread a system call and the machine a context switch.
void LinkThread::release(UnitQueue& queue) {
    bool work = false;
    {
        const std::lock_guard lock(queue.mutex);
        queue.busy = false;
        work = queue.finishing || !queue.steps.empty() || !queue.others.empty();
    }
    if (work) queue.wake.notify_all();
}

std::optional<LinkThread::BegunExchange> LinkThread::tryExchangeHere(int unit,
                                                                     const std::string& command) {
    if (!inRange(unit)) return std::nullopt;
    UnitQueue& queue = queueOf(unit);
    {
        // Queued exchanges of the unit (a sweep step due) go first.
        const std::lock_guard lock(queue.mutex);
        if (queue.busy || queue.finishing || !queue.steps.empty() || !queue.others.empty())
            return std::nullopt;
        queue.busy = true;
    }
    // A gone unit may need a discovery first, which is not the caller's to wait for.
    const int index =
        m_gate.tryEnterShared() ? m_linkIndex[static_cast<std::size_t>(unit)].load() : -1;
    if (index <= 0) {
        if (index == 0) m_gate.leaveShared();
        release(queue);
        return std::nullopt;
    }
    BegunExchange begun;
    begun.reply.sent = std::chrono::steady_clock::now();
    begun.reply.sentWall = std::chrono::system_clock::now();
    usb::Reply answer = m_link->exchangeWith(index, command, kFirstWait, begun.unfinished);
    begun.reply.received = std::chrono::steady_clock::now();
    begun.reply.receivedWall = std::chrono::system_clock::now();
    begun.reply.result = answer.result;
    useWireInstants(begun.reply, answer);
    begun.reply.text = std::move(answer.text);
    // Unfinished, the unit stays busy and the gate held until its thread has waited out the
    // reply (finishNow).
    if (begun.unfinished) return begun;
    if (begun.reply.result == usb::ExchangeResult::Failed)
        m_linkIndex[static_cast<std::size_t>(unit)] = 0;
    m_gate.leaveShared();
    release(queue);
    if (begun.reply.result == usb::ExchangeResult::Failed) discoverIfDue(false);
    return begun;
}

UnitReply LinkThread::finishNow(int unit) {
    UnitReply reply;
    const int index = m_linkIndex[static_cast<std::size_t>(unit)];
    if (m_link && index > 0) {
        usb::Reply answer = m_link->finishExchange(index);
        reply.received = std::chrono::steady_clock::now();
        reply.receivedWall = std::chrono::system_clock::now();
        reply.result = answer.result;
        useWireInstants(reply, answer);
        reply.text = std::move(answer.text);
        if (reply.result == usb::ExchangeResult::Failed)
            m_linkIndex[static_cast<std::size_t>(unit)] = 0;
    }
    m_gate.leaveShared();
    if (reply.result == usb::ExchangeResult::Failed) discoverIfDue(true);
    return reply;
}

void LinkThread::runAlone() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_aloneMutex);
            m_aloneWake.wait(lock, [this] { return m_aloneStopping || !m_aloneJobs.empty(); });
            if (m_aloneStopping) break;
            job = std::move(m_aloneJobs.front());
            m_aloneJobs.pop_front();
        }
        m_gate.enterAlone();
        job();
        m_gate.leaveAlone();
    }
}

void LinkThread::post(std::function<void(usb::UsbLink&)> job) {
    enqueueAlone([this, job = std::move(job)] { job(*m_link); });
}

void LinkThread::discoverIfDue(bool wait) {
    std::unique_lock lock(m_discoveryMutex);
    if (!m_discoveryQueued) {
        if (std::chrono::steady_clock::now() - m_lastDiscovery < kRediscoveryInterval) return;
        m_discoveryQueued = true;
        enqueueAlone([this] {
            {
                const std::lock_guard queued(m_discoveryMutex);
                m_discoveryQueued = false;
            }
            discover();
        });
    }
    if (!wait) return;
    // The queued discovery is the next to start (or one asked for after it).
    const std::uint64_t target = m_discoveriesStarted + 1;
    m_discovered.wait(lock, [&] { return m_stopping || m_discoveriesDone >= target; });
}

std::vector<UnitIdentity> LinkThread::units() const {
    const std::lock_guard lock(m_rosterMutex);
    return m_roster;
}

std::uint64_t LinkThread::discoveries() const {
    const std::lock_guard lock(m_rosterMutex);
    return m_discoveries;
}

std::vector<std::string> LinkThread::discoveryNotes() const {
    const std::lock_guard lock(m_rosterMutex);
    return m_rosterNotes;
}

// Matches what the link finds to the units known: a unit keeps its number, and its model,
// firmware and range are read again (the unit behind a serial may have been swapped or updated
// while away). The units are read at once, each on a thread of its own, so a silent unit costs the
// discovery one reply limit however many units there are.
void LinkThread::discover() {
    {
        const std::lock_guard lock(m_discoveryMutex);
        m_lastDiscovery = std::chrono::steady_clock::now();
        ++m_discoveriesStarted;
    }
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
    struct Reading {
        UnitReply serial;
        UnitReply model;
        UnitReply firmware;
        UnitReply fmin;
        UnitReply fmax;
    };
    const int count = m_link->unitCount();
    std::vector<Reading> readings(static_cast<std::size_t>(count));
    {
        std::vector<std::thread> readers;
        for (int k = 1; k <= count; ++k) {
            readers.emplace_back([this, k, &reading = readings[static_cast<std::size_t>(k - 1)]] {
                reading.serial = exchangeAt(k, unit::readCommand(unit::Location::Serial));
                reading.model = exchangeAt(k, unit::readCommand(unit::Location::Model));
                reading.firmware = exchangeAt(k, unit::readCommand(unit::Location::Firmware));
                reading.fmin = exchangeAt(k, unit::readCommand(unit::Location::Fmin));
                reading.fmax = exchangeAt(k, unit::readCommand(unit::Location::Fmax));
            });
        }
        for (auto& reader : readers) reader.join();
    }

    std::vector<bool> found(kMaxNumber + 1, false);
    std::array<int, kMaxNumber + 1> index{};
    for (int k = 1; k <= count; ++k) {
        const std::string& path = m_link->unitPath(k);
        const Reading& reading = readings[static_cast<std::size_t>(k - 1)];
        const std::string& serial = reading.serial.text;
        // A unit without a serial is known by its path. A serial read that failed last time matches
        // by path too, so the unit keeps its number and its entry instead of leaving one behind
        // that is never present again.
        auto known = std::find_if(m_units.begin(), m_units.end(), [&](const KnownUnit& u) {
            return !found[static_cast<std::size_t>(u.identity.number)] &&
                   (serial.empty() || u.identity.serial.empty() ? u.identity.path == path
                                                                : u.identity.serial == serial);
        });
        if (known == m_units.end()) {
            int number = freeNumber();
            if (number == 0 && forgetOldestGone(found)) number = freeNumber();
            if (number == 0) continue;
            KnownUnit fresh;
            fresh.identity.number = number;
            fresh.identity.entry = ++m_entries;
            known = m_units.insert(
                std::upper_bound(m_units.begin(), m_units.end(), number,
                                 [](int n, const KnownUnit& u) { return n < u.identity.number; }),
                std::move(fresh));
        }
        UnitIdentity& identity = known->identity;
        identity.path = path;
        // What a unit did not answer stays as it was last read.
        if (!serial.empty()) identity.serial = serial;
        if (reading.model.answered()) identity.model = reading.model.text;
        if (reading.firmware.answered()) identity.firmware = reading.firmware.text;
        if (reading.fmin.answered()) identity.fmin = reading.fmin.text;
        if (reading.fmax.answered()) identity.fmax = reading.fmax.text;
        found[static_cast<std::size_t>(identity.number)] = true;
        index[static_cast<std::size_t>(identity.number)] = k;
    }
    for (KnownUnit& u : m_units) {
        const bool present = found[static_cast<std::size_t>(u.identity.number)];
        if (u.identity.present && !present) u.goneSince = m_discoveries + 1;
        u.identity.present = present;
    }
    keepGoneWithinBound();
    for (std::size_t n = 0; n < index.size(); ++n) m_linkIndex[n] = index[n];
    {
        const std::lock_guard lock(m_rosterMutex);
        m_roster.clear();
        for (const KnownUnit& u : m_units) m_roster.push_back(u.identity);
        m_rosterNotes = m_notes;
        ++m_discoveries;
    }
    {
        const std::lock_guard lock(m_discoveryMutex);
        ++m_discoveriesDone;
    }
    m_discovered.notify_all();
}

int LinkThread::freeNumber() const {
    int number = 1;
    // m_units is sorted by number: the first gap is the lowest free number.
    for (const KnownUnit& u : m_units) {
        if (u.identity.number != number) break;
        ++number;
    }
    return number <= kMaxNumber ? number : 0;
}

bool LinkThread::forgetOldestGone(const std::vector<bool>& found) {
    auto oldest = m_units.end();
    for (auto u = m_units.begin(); u != m_units.end(); ++u) {
        if (u->identity.present || found[static_cast<std::size_t>(u->identity.number)]) continue;
        if (oldest == m_units.end() || u->goneSince < oldest->goneSince) oldest = u;
    }
    if (oldest == m_units.end()) return false;
    m_units.erase(oldest);
    return true;
}

void LinkThread::keepGoneWithinBound() {
    const std::vector<bool> none(kMaxNumber + 1, false);
    auto gone = static_cast<std::size_t>(std::count_if(
        m_units.begin(), m_units.end(), [](const KnownUnit& u) { return !u.identity.present; }));
    for (; gone > kMaxGoneUnits && forgetOldestGone(none); --gone) {
    }
}

std::size_t LinkThread::rediscover() {
    discover();
    return static_cast<std::size_t>(std::count_if(
        m_units.begin(), m_units.end(), [](const KnownUnit& u) { return u.identity.present; }));
}

bool LinkThread::remembered(int unit) const {
    return std::any_of(m_units.begin(), m_units.end(),
                       [unit](const KnownUnit& u) { return u.identity.number == unit; });
}

// A unit that is gone is looked for again, at most once a rediscovery interval, so a unit
// plugged back in answers the next command sent to it.
UnitReply LinkThread::exchangeNow(int unit, const std::string& command) {
    if (!inRange(unit)) return {};
    bool lookFirst = false;
    {
        const ExchangeGate::Shared shared(m_gate);
        lookFirst = m_linkIndex[static_cast<std::size_t>(unit)] == 0 && remembered(unit);
    }
    if (lookFirst) discoverIfDue(true);
    UnitReply reply;
    {
        const ExchangeGate::Shared shared(m_gate);
        reply = exchangeWith(unit, command);
    }
    if (reply.result == usb::ExchangeResult::Failed) discoverIfDue(true);
    return reply;
}

UnitReply LinkThread::exchangeWith(int unit, const std::string& command) {
    auto& slot = m_linkIndex[static_cast<std::size_t>(unit)];
    const int index = slot;
    if (index == 0) return {};
    UnitReply reply = exchangeAt(index, command);
    // The device failed (unplugged): the unit is gone until a discovery finds it again.
    if (reply.result == usb::ExchangeResult::Failed) slot = 0;
    return reply;
}

UnitReply LinkThread::exchangeAt(int index, const std::string& command) {
    UnitReply reply;
    if (!m_link || index < 1 || index > m_link->unitCount()) return reply;
    reply.sent = std::chrono::steady_clock::now();
    reply.sentWall = std::chrono::system_clock::now();
    usb::Reply answer = m_link->exchangeWith(index, command);
    reply.received = std::chrono::steady_clock::now();
    reply.receivedWall = std::chrono::system_clock::now();
    reply.result = answer.result;
    useWireInstants(reply, answer);
    reply.text = std::move(answer.text);
    return reply;
}

}  // namespace instrument
