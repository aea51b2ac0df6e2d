#include "sim/simhidplatform.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "sim/unitfaults.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr usb::UsbIds kUnitIds{0x04D8, 0x003F};
constexpr int kMaxPayload = 64;  // a unit's report payload, the ID byte not counted
constexpr int kSerialLocation = 1;

// True for a command that reads the serial number's location, written as the unit takes it
// ("R1", "R0001").
bool readsSerial(const std::string& upper) {
    if (upper.size() < 2 || upper.size() > 5 || upper[0] != 'R') return false;
    int n = -1;
    const char* end = upper.data() + upper.size();
    const auto [last, ec] = std::from_chars(upper.data() + 1, end, n);
    return ec == std::errc() && last == end && n == kSerialLocation;
}

std::u16string widen(const std::string& text) {
    std::u16string wide;
    for (unsigned char c : text) wide.push_back(c);
    return wide;
}

}  // namespace

struct SimHidPlatform::Bus {
    // One input report a unit sends: when it leaves the unit, and the command it answers.
    struct Reply {
        std::uint64_t sequence = 0;
        Clock::time_point ready;
        std::vector<std::uint8_t> payload;
        std::string answers;
    };
    struct Interface {
        std::string path;
        DeviceSpec spec;
        int unit = 0;  // 0: not a unit
        bool present = true;
        unsigned generation = 0;  // bumped when the interface drops off; older handles fail
    };
    struct Unit {
        std::unique_ptr<UnitModel> model;
        std::size_t interface = 0;
        std::chrono::microseconds latency{kDefaultLatency};
        std::map<std::string, std::chrono::microseconds> commandLatency;
        bool neverAnswers = false;
        int mutedReplies = 0;
        std::set<std::uint64_t> mutedCommands;  // by count of commands received
        int answersOneIn = 1;
        std::uint64_t received = 0;
        std::chrono::microseconds writeBlock{0};
        ReplyFault fault = ReplyFault::None;
        Clock::time_point busyUntil;  // the unit works through its commands one at a time
        std::deque<Reply> replies;    // sent or about to be sent, oldest first
        std::uint64_t nextSequence = 0;
        std::vector<const std::uint64_t*> readers;  // each open handle's next report
        UnitFaults faults;
        int unplugsTaken = 0;        // unplug times of the faults that have dropped the unit off
        bool absentByFault = false;  // hidden from the bus by an unplug time now running
        std::uint64_t serialsGiven = 0;  // by a fault that gives a new serial at every read
    };

    explicit Bus(core::Clock& c) : clock(c) {}

    // Held for every look at the bus and never across a wait, so handles of different units
    // read and write from threads of their own at once, each waiting on its own unit's time.
    std::mutex mutex;
    core::Clock& clock;
    std::vector<Interface> interfaces;
    std::vector<Unit> units;  // unit k at index k - 1
    std::vector<LoggedCommand> log;
    bool keepLog = true;
    std::vector<ReadReply> readReplies;
    bool recordReplies = false;
    std::chrono::microseconds defaultLatency{kDefaultLatency};
    int openHandles = 0;
    Clock::time_point faultsStart;  // fault script times count from here
    bool anyUnplugFault = false;

    Unit& unit(int k) {
        if (k < 1 || k > static_cast<int>(units.size())) throw std::out_of_range("no such unit");
        return units[static_cast<std::size_t>(k - 1)];
    }
    std::string add(DeviceSpec spec, int unitNumber) {
        Interface entry;
        entry.path = "sim:hidraw" + std::to_string(interfaces.size());
        entry.spec = std::move(spec);
        entry.unit = unitNumber;
        interfaces.push_back(std::move(entry));
        return interfaces.back().path;
    }
    // The interface drops off the bus: its handles fail and what it was about to send is lost.
    void dropOff(Interface& entry) {
        ++entry.generation;
        if (entry.unit != 0) unit(entry.unit).replies.clear();
    }

    // The input report payload a unit sends for a reply text: zero-padded to the report.
    std::vector<std::uint8_t> payloadFor(const Unit& u, const std::string& reply, int inputLength) {
        const auto size = static_cast<std::size_t>(std::max(inputLength - 1, 0));
        std::vector<std::uint8_t> payload(size, 0);
        switch (u.fault) {
            case ReplyFault::None:
                std::copy_n(reply.begin(), std::min(reply.size(), size), payload.begin());
                break;
            case ReplyFault::Binary:
                for (std::size_t i = 0; i < size; ++i)
                    payload[i] = static_cast<std::uint8_t>(1 + i % 255);
                break;
            case ReplyFault::FullNoNul:
                std::fill_n(payload.begin(), std::min<std::size_t>(size, kMaxPayload), 'X');
                break;
        }
        return payload;
    }

    std::chrono::milliseconds faultTime(Clock::time_point at) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at - faultsStart);
    }

    // Units whose unplug times began since the last look drop off the bus (their handles fail,
    // even when the time is over already); those whose times are over are found again.
    void followUnplugFaults() {
        if (!anyUnplugFault) return;
        const auto elapsed = faultTime(clock.now());
        for (Unit& u : units) {
            if (!u.faults.unplugs()) continue;
            Interface& entry = interfaces[u.interface];
            const int begun = u.faults.unplugsBegunBy(elapsed);
            if (begun > u.unplugsTaken) {
                u.unplugsTaken = begun;
                dropOff(entry);
            }
            const bool absent = u.faults.unpluggedAt(elapsed);
            if (absent != u.absentByFault) entry.present = !absent;
            u.absentByFault = absent;
        }
    }

    // The reply as the unit's faults change it at that time.
    static std::string faultedReply(const Unit& u, const std::string& command, std::string reply,
                                    std::chrono::milliseconds elapsed) {
        if (u.faults.empty()) return reply;
        const std::string upper = upperCase(command);
        if (upper == "?") return u.faults.status(std::move(reply), u.model->frequency(), elapsed);
        if (upper == "T") return u.faults.temperature(std::move(reply), elapsed);
        return reply;
    }

    // The serial as read once more: the unit's own with a count no read gave before, cut to fit
    // a location.
    static std::string newSerial(Unit& u, const std::string& serial) {
        const std::string count = "-" + std::to_string(++u.serialsGiven);
        const auto room = static_cast<std::size_t>(UnitModel::kTextLength);
        return serial.substr(0, room > count.size() ? room - count.size() : 0) + count;
    }

    // Unit k takes a command that reached it at `arrival`; returns false when it restarts.
    bool receive(Interface& entry, const std::string& command, Clock::time_point arrival) {
        const int k = entry.unit;
        Unit& u = unit(k);
        if (keepLog) log.push_back({k, command, Clock::now()});
        const auto elapsed = faultTime(arrival);
        std::string reply = faultedReply(u, command, u.model->handle(command), elapsed);
        if (u.faults.newSerialAt(elapsed) && readsSerial(upperCase(command)))
            reply = newSerial(u, reply);
        if (u.model->takeSoftReset()) {
            dropOff(entry);  // the unit restarts and drops off the bus
            return false;
        }
        const auto custom = u.commandLatency.find(upperCase(command));
        const auto slow = u.faults.latencyAt(elapsed);
        const auto latency = custom != u.commandLatency.end() ? custom->second
                             : slow                           ? std::max(*slow, u.latency)
                                                              : u.latency;
        u.busyUntil = std::max(u.busyUntil, arrival) + latency;
        const bool answers = !u.neverAnswers && !u.faults.silentAt(elapsed) &&
                             u.mutedReplies == 0 && u.mutedCommands.erase(u.received) == 0 &&
                             u.received % static_cast<std::uint64_t>(u.answersOneIn) == 0;
        ++u.received;
        if (u.mutedReplies > 0) --u.mutedReplies;
        prune(u);
        if (!answers || u.replies.size() >= kMaxQueuedReports) return true;
        u.replies.push_back({u.nextSequence++, u.busyUntil,
                             payloadFor(u, reply, entry.spec.lengths.input), command});
        return true;
    }

    // Forgets replies every open handle has read, and those sent while no handle was open.
    void prune(Unit& u) {
        const auto now = clock.now();
        while (!u.replies.empty()) {
            const Reply& oldest = u.replies.front();
            const bool wanted =
                std::any_of(u.readers.begin(), u.readers.end(),
                            [&](const std::uint64_t* next) { return *next <= oldest.sequence; });
            if (wanted || (u.readers.empty() && oldest.ready > now)) break;
            u.replies.pop_front();
        }
    }

    static std::string upperCase(std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }
};

namespace {

class SimDevice : public usb::HidDevice {
  public:
    SimDevice(std::shared_ptr<SimHidPlatform::Bus> bus, std::size_t index)
        : m_bus(std::move(bus)), m_index(index) {
        const std::lock_guard lock(m_bus->mutex);
        m_generation = m_bus->interfaces[index].generation;
        ++m_bus->openHandles;
        // A new reader sees only the reports the unit sends from now on.
        if (entry().unit != 0) {
            const auto now = m_bus->clock.now();
            m_nextSequence = unit().nextSequence;
            for (const auto& r : unit().replies) {
                if (r.ready > now) {
                    m_nextSequence = r.sequence;
                    break;
                }
            }
            unit().readers.push_back(&m_nextSequence);
        }
    }
    ~SimDevice() override {
        const std::lock_guard lock(m_bus->mutex);
        --m_bus->openHandles;
        if (entry().unit == 0) return;
        auto& readers = unit().readers;
        readers.erase(std::find(readers.begin(), readers.end(), &m_nextSequence));
    }
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    std::optional<usb::UsbIds> ids() override {
        const std::lock_guard lock(m_bus->mutex);
        if (!alive()) return std::nullopt;
        return entry().spec.ids;
    }
    std::optional<std::u16string> productString() override {
        const std::lock_guard lock(m_bus->mutex);
        if (!alive()) return std::nullopt;
        return entry().spec.productString;
    }
    std::optional<usb::ReportLengths> reportLengths() override {
        const std::lock_guard lock(m_bus->mutex);
        if (!alive()) return std::nullopt;
        return entry().spec.lengths;
    }

    bool write(std::span<const std::uint8_t> report) override {
        // A plain write waits as long as the write takes (a day stands for "no limit").
        return writeWithin(report, std::chrono::hours(24)) == usb::WriteStatus::Ok;
    }

    usb::WriteStatus writeWithin(std::span<const std::uint8_t> report,
                                 std::chrono::milliseconds limit) override {
        std::unique_lock lock(m_bus->mutex);
        if (!alive() || writePending()) return usb::WriteStatus::Failed;
        const auto& spec = entry().spec;
        // Like the kernel, refuse reports that do not match the declared length.
        if (report.empty() || static_cast<int>(report.size()) != spec.lengths.output)
            return usb::WriteStatus::Failed;
        if (entry().unit == 0) return usb::WriteStatus::Ok;  // nobody answers here

        std::string command;
        for (std::size_t i = 1; i < report.size() && report[i] != 0; ++i) {
            command.push_back(static_cast<char>(report[i]));
        }
        core::Clock& clock = m_bus->clock;
        const auto start = clock.now();
        const auto block = unit().writeBlock;
        const bool stuck = block.count() > 0 && block > limit;
        lock.unlock();
        if (stuck) {
            clock.sleepUntil(start + limit);
            m_stuckUntil = start + block;
        } else {
            clock.sleepUntil(start + block);
        }
        lock.lock();
        m_bus->receive(entry(), command, start + block);
        return stuck ? usb::WriteStatus::Stuck : usb::WriteStatus::Ok;
    }

    bool writePending() override { return m_bus->clock.now() < m_stuckUntil; }

    usb::ReadResult read(std::span<std::uint8_t> buffer, std::chrono::milliseconds limit) override {
        std::unique_lock lock(m_bus->mutex);
        if (!alive() || writePending()) return {usb::ReadStatus::Failed, 0};
        core::Clock& clock = m_bus->clock;
        const auto deadline = clock.now() + limit;
        const SimHidPlatform::Bus::Reply* next = nextReply();
        if (next == nullptr || next->ready > deadline) {
            lock.unlock();
            clock.sleepUntil(deadline);
            return {usb::ReadStatus::Timeout, 0};
        }
        const auto ready = next->ready;
        lock.unlock();
        clock.sleepUntil(ready);
        lock.lock();
        // Only this handle's own reads and the bus's changes of the unit (an unplug) touch its
        // replies meanwhile: the reply is looked up again.
        if (!alive()) return {usb::ReadStatus::Failed, 0};
        next = nextReply();
        if (next == nullptr) return {usb::ReadStatus::Timeout, 0};
        const std::size_t n = std::min(buffer.size(), next->payload.size());
        std::copy_n(next->payload.begin(), n, buffer.begin());
        if (m_bus->recordReplies) m_bus->readReplies.push_back({entry().unit, next->answers});
        m_nextSequence = next->sequence + 1;
        m_bus->prune(unit());
        return {usb::ReadStatus::Ok, static_cast<int>(n)};
    }

  private:
    SimHidPlatform::Bus::Interface& entry() { return m_bus->interfaces[m_index]; }
    SimHidPlatform::Bus::Unit& unit() { return m_bus->unit(entry().unit); }
    bool alive() {
        m_bus->followUnplugFaults();
        return entry().present && entry().generation == m_generation;
    }

    const SimHidPlatform::Bus::Reply* nextReply() {
        if (entry().unit == 0) return nullptr;
        for (const auto& r : unit().replies) {
            if (r.sequence >= m_nextSequence) return &r;
        }
        return nullptr;
    }

    std::shared_ptr<SimHidPlatform::Bus> m_bus;
    std::size_t m_index;
    unsigned m_generation = 0;
    std::uint64_t m_nextSequence = 0;  // the first report of the unit this handle has not read
    core::Clock::TimePoint m_stuckUntil{};
};

}  // namespace

SimHidPlatform::SimHidPlatform(core::Clock& clock) : m_bus(std::make_shared<Bus>(clock)) {}
SimHidPlatform::~SimHidPlatform() = default;

int SimHidPlatform::addUnit(UnitConfig config) {
    const std::lock_guard lock(m_bus->mutex);
    DeviceSpec spec;
    spec.ids = kUnitIds;
    spec.productString = widen(config.productString);
    const int k = static_cast<int>(m_bus->units.size()) + 1;
    m_bus->add(std::move(spec), k);
    Bus::Unit u;
    u.model = std::make_unique<UnitModel>(std::move(config));
    u.interface = m_bus->interfaces.size() - 1;
    u.latency = m_bus->defaultLatency;
    u.model->keepCommandLog(m_bus->keepLog);
    m_bus->units.push_back(std::move(u));
    return k;
}

std::string SimHidPlatform::addDevice(DeviceSpec spec) {
    const std::lock_guard lock(m_bus->mutex);
    return m_bus->add(std::move(spec), 0);
}

std::string SimHidPlatform::addUnopenableDevice() {
    DeviceSpec spec;
    spec.ids = {0x046D, 0xC31C};
    spec.productString = u"USB Keyboard";
    spec.openError = usb::OpenError::Other;
    return addDevice(std::move(spec));
}

std::string SimHidPlatform::addPermissionDeniedUnit() {
    DeviceSpec spec;
    spec.ids = kUnitIds;
    spec.productString = u"QUOR-2-20";
    spec.openError = usb::OpenError::PermissionDenied;
    return addDevice(std::move(spec));
}

std::string SimHidPlatform::addForeignProductDevice(std::u16string product) {
    DeviceSpec spec;
    spec.ids = kUnitIds;
    spec.productString = std::move(product);
    return addDevice(std::move(spec));
}

std::string SimHidPlatform::addLookalikeDevice(std::u16string product) {
    DeviceSpec spec;
    spec.ids = {0x04D8, 0x0040};
    spec.productString = std::move(product);
    return addDevice(std::move(spec));
}

std::string SimHidPlatform::addDeviceWithoutProductString() {
    return addDevice(DeviceSpec{.ids = {0x093A, 0x2510}, .productString = std::nullopt});
}

int SimHidPlatform::unitCount() const {
    const std::lock_guard lock(m_bus->mutex);
    return static_cast<int>(m_bus->units.size());
}

UnitModel& SimHidPlatform::unit(int k) {
    const std::lock_guard lock(m_bus->mutex);
    return *m_bus->unit(k).model;
}

const std::string& SimHidPlatform::unitPath(int k) const {
    const std::lock_guard lock(m_bus->mutex);
    return m_bus->interfaces[m_bus->unit(k).interface].path;
}

void SimHidPlatform::setLatency(int k, std::chrono::microseconds latency) {
    const std::lock_guard lock(m_bus->mutex);
    m_bus->unit(k).latency = latency;
}

void SimHidPlatform::setDefaultLatency(std::chrono::microseconds latency) {
    const std::lock_guard lock(m_bus->mutex);
    m_bus->defaultLatency = latency;
}

void SimHidPlatform::setCommandLatency(int k, const std::string& command,
                                       std::chrono::microseconds latency) {
    const std::lock_guard lock(m_bus->mutex);
    m_bus->unit(k).commandLatency[Bus::upperCase(command)] = latency;
}

void SimHidPlatform::setNeverAnswers(int k, bool never) {
    const std::lock_guard lock(m_bus->mutex);
    m_bus->unit(k).neverAnswers = never;
}

void SimHidPlatform::muteNextReplies(int k, int n) {
    const std::lock_guard lock(m_bus->mutex);
    m_bus->unit(k).mutedReplies = std::max(n, 0);
}

void SimHidPlatform::muteReplyToCommand(int k, int n) {
    const std::lock_guard lock(m_bus->mutex);
    Bus::Unit& u = m_bus->unit(k);
    u.mutedCommands.insert(u.received + static_cast<std::uint64_t>(std::max(n, 0)));
}

void SimHidPlatform::setAnswersOneIn(int k, int n) {
    const std::lock_guard lock(m_bus->mutex);
    m_bus->unit(k).answersOneIn = std::max(n, 1);
}

void SimHidPlatform::setWriteBlocks(int k, std::chrono::microseconds duration) {
    const std::lock_guard lock(m_bus->mutex);
    m_bus->unit(k).writeBlock = duration;
}

void SimHidPlatform::setReplyFault(int k, ReplyFault fault) {
    const std::lock_guard lock(m_bus->mutex);
    m_bus->unit(k).fault = fault;
}

void SimHidPlatform::setReportLengths(int k, usb::ReportLengths lengths) {
    const std::lock_guard lock(m_bus->mutex);
    m_bus->interfaces[m_bus->unit(k).interface].spec.lengths = lengths;
}

void SimHidPlatform::unplug(int k) {
    const std::lock_guard lock(m_bus->mutex);
    auto& entry = m_bus->interfaces[m_bus->unit(k).interface];
    entry.present = false;
    m_bus->dropOff(entry);
}

void SimHidPlatform::plugBack(int k) {
    const std::lock_guard lock(m_bus->mutex);
    m_bus->interfaces[m_bus->unit(k).interface].present = true;
}

void SimHidPlatform::softReset(int k) {
    const std::lock_guard lock(m_bus->mutex);
    m_bus->dropOff(m_bus->interfaces[m_bus->unit(k).interface]);
}

void SimHidPlatform::applyFaults(const FaultScript& script) {
    for (const Fault& fault : script.faults) {
        if (fault.unit > unitCount())
            throw FaultScriptError("line " + std::to_string(fault.line) + ": no unit " +
                                   std::to_string(fault.unit) + " (" + std::to_string(unitCount()) +
                                   " simulated)");
    }
    const std::lock_guard lock(m_bus->mutex);
    m_bus->faultsStart = m_bus->clock.now();
    for (auto& u : m_bus->units) u.faults = UnitFaults();
    for (const Fault& fault : script.faults) m_bus->unit(fault.unit).faults.add(fault);
    m_bus->anyUnplugFault = std::any_of(m_bus->units.begin(), m_bus->units.end(),
                                        [](const Bus::Unit& u) { return u.faults.unplugs(); });
    m_bus->followUnplugFaults();
}

int SimHidPlatform::openHandleCount() const {
    const std::lock_guard lock(m_bus->mutex);
    return m_bus->openHandles;
}

std::vector<LoggedCommand> SimHidPlatform::commandLog() const {
    const std::lock_guard lock(m_bus->mutex);
    return m_bus->log;
}

void SimHidPlatform::clearCommandLog() {
    const std::lock_guard lock(m_bus->mutex);
    m_bus->log.clear();
}

void SimHidPlatform::keepCommandLogs(bool keep) {
    const std::lock_guard lock(m_bus->mutex);
    m_bus->keepLog = keep;
    if (!keep) m_bus->log = {};
    for (auto& u : m_bus->units) u.model->keepCommandLog(keep);
}

void SimHidPlatform::recordReadReplies(bool record) {
    const std::lock_guard lock(m_bus->mutex);
    m_bus->recordReplies = record;
    if (!record) m_bus->readReplies = {};
}

std::vector<ReadReply> SimHidPlatform::readReplies() const {
    const std::lock_guard lock(m_bus->mutex);
    return m_bus->readReplies;
}

core::Clock& SimHidPlatform::clock() {
    return m_bus->clock;
}

std::vector<std::string> SimHidPlatform::enumerate() {
    const std::lock_guard lock(m_bus->mutex);
    m_bus->followUnplugFaults();
    std::vector<std::string> paths;
    for (const auto& entry : m_bus->interfaces) {
        if (entry.present) paths.push_back(entry.path);
    }
    return paths;
}

std::vector<usb::HidInterfaceInfo> SimHidPlatform::enumerateInterfaces() {
    const std::lock_guard lock(m_bus->mutex);
    m_bus->followUnplugFaults();
    std::vector<usb::HidInterfaceInfo> list;
    for (const auto& entry : m_bus->interfaces) {
        if (!entry.present) continue;
        list.push_back({entry.path, entry.spec.idsKnownBeforeOpen
                                        ? std::optional<usb::UsbIds>(entry.spec.ids)
                                        : std::nullopt});
    }
    return list;
}

std::unique_ptr<usb::HidDevice> SimHidPlatform::open(const std::string& path,
                                                     usb::OpenError* error) {
    auto report = [error](usb::OpenError e) {
        if (error) *error = e;
    };
    std::optional<std::size_t> found;
    {
        const std::lock_guard lock(m_bus->mutex);
        m_bus->followUnplugFaults();
        for (std::size_t i = 0; i < m_bus->interfaces.size() && !found; ++i) {
            const auto& entry = m_bus->interfaces[i];
            if (entry.path != path || !entry.present) continue;
            if (entry.spec.openError != usb::OpenError::None) {
                report(entry.spec.openError);
                return nullptr;
            }
            found = i;
        }
    }
    if (!found) {
        report(usb::OpenError::NotFound);
        return nullptr;
    }
    report(usb::OpenError::None);
    return std::make_unique<SimDevice>(m_bus, *found);
}

std::unique_ptr<SimHidPlatform> makeDemoPlatform(int n) {
    struct Model {
        const char* product;
        double fmin;
        double fmax;
    };
    static constexpr Model kModels[] = {
        {"QUOR-2-20", 2000.0, 20000.0},
        {"VELD-0.5-6", 500.0, 6000.0},
        {"QUOR-6-18", 6000.0, 18000.0},
        {"VELD-1-12", 1000.0, 12000.0},
    };
    n = std::clamp(n, 1, 32);
    auto platform = std::make_unique<SimHidPlatform>();
    // The demo runs for as long as the operator likes: nothing may grow with its commands.
    platform->keepCommandLogs(false);
    for (int k = 1; k <= n; ++k) {
        const Model& m = kModels[static_cast<std::size_t>(k - 1) % std::size(kModels)];
        UnitConfig config;
        config.productString = m.product;
        config.serialNumber = std::to_string(10230 + 7 * k);
        config.fmin = m.fmin;
        config.fmax = m.fmax;
        const bool first = k == 1;
        config.reference = first ? "ExtXtal" : (k % 3 == 0 ? "Ext" : "Int");
        config.levelOption = first || (k > 2 && k % 2 == 1);
        config.temperature = std::to_string(33 + k % 5) + "." + std::to_string(k % 10);
        platform->addUnit(std::move(config));
    }
    return platform;
}

}  // namespace sim
