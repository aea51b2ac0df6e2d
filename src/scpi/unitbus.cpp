#include "scpi/unitbus.h"

#include <future>

#include "unit/commands.h"

namespace scpi {

namespace {

// Discovery writes into a unit list; the server keeps only what a person must hear of it.
class DiscoveryNotes : public usb::UnitListView {
  public:
    explicit DiscoveryNotes(std::vector<std::string>& notes) : m_notes(notes) {}
    void clearUnits() override {}
    void addUnit(const std::string&) override {}
    void setUnitEditText(const std::string&) override {}
    void setUnitsConnected(const std::string&) override {}
    void accessDenied(const std::string& path) override {
        m_notes.push_back("unit at " + path + " cannot be opened: no access rights");
    }
    void unitBusy(const std::string& path, const std::string& holder) override {
        m_notes.push_back("unit at " + path + " is in use by " + holder + "; not served");
    }

  private:
    std::vector<std::string>& m_notes;
};

}  // namespace

UnitBus::UnitBus(usb::HidPlatform& platform) : m_platform(platform) {
    m_thread = std::thread(&UnitBus::loop, this);
    std::promise<void> found;
    enqueue(
        [this, &found] {
            discover();
            found.set_value();
        },
        false);
    found.get_future().wait();
}

UnitBus::~UnitBus() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
    // Jobs never run: their handlers go with them, on this thread, before the platform does.
    m_jobs.clear();
}

std::optional<UnitReply> UnitBus::tryExchangeHere(int unit, const std::string& command) {
    std::unique_lock link(m_linkMutex, std::try_to_lock);
    if (!link.owns_lock()) return std::nullopt;
    {
        // Queued exchanges (a sweep step due) go first.
        std::lock_guard lock(m_mutex);
        if (!m_jobs.empty()) return std::nullopt;
    }
    return exchangeNow(unit, command);
}

void UnitBus::post(std::function<void(usb::UsbLink&)> job) {
    enqueue([this, job = std::move(job)] { job(*m_link); }, false);
}

void UnitBus::enqueue(std::function<void()> job, bool urgent) {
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

void UnitBus::loop() {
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
    m_view.reset();
}

void UnitBus::discover() {
    m_view = std::make_unique<DiscoveryNotes>(m_notes);
    m_link = std::make_unique<usb::UsbLink>(m_platform, *m_view);
    m_link->FindTheHid();
    for (int k = 1; k <= m_link->UnitCount(); ++k) {
        UnitIdentity identity;
        identity.number = k;
        identity.path = m_link->UnitPath(k);
        identity.model = exchangeNow(k, unit::readLocationCommand(0)).text;
        identity.serial = exchangeNow(k, unit::readLocationCommand(1)).text;
        identity.firmware = exchangeNow(k, unit::readLocationCommand(12)).text;
        m_units.push_back(std::move(identity));
    }
}

UnitReply UnitBus::exchangeNow(int unit, const std::string& command) {
    UnitReply reply;
    if (!m_link || unit < 1 || unit > m_link->UnitCount()) return reply;
    m_link->chooseUnit(unit);
    std::string data;
    reply.sent = std::chrono::steady_clock::now();
    reply.result = m_link->ReadWriteUSB(command, data);
    reply.received = std::chrono::steady_clock::now();
    reply.text = unit::visibleReply(data);
    return reply;
}

}  // namespace scpi
