#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "instrument/changestream.h"
#include "instrument/linkthread.h"
#include "tango/unitprovider.h"
#include "usb/hidplatform.h"

namespace app {

// The Tango devices' units through the unit service: the link with a thread and a queue per
// unit (instrument::LinkThread), so a device waits only for its own unit and a silent or slow
// unit holds up no other device; the stream of the units' changes, heard once for the whole
// server and handed to the device of each unit; and a thread of asio's of its own, where the
// link's replies and the stream's wakes arrive. A device's thread asks and waits for its
// reply; nothing of Tango runs on that thread.
class ServiceUnits : public tango::UnitProvider {
  public:
    // A unit not in the table is looked for by a discovery no more often than this.
    static constexpr std::chrono::seconds kRediscoveryInterval{1};

    using Listener = std::function<void(const instrument::ChangeEvent&)>;

    explicit ServiceUnits(usb::HidPlatform& platform);
    ~ServiceUnits() override;
    ServiceUnits(const ServiceUnits&) = delete;
    ServiceUnits& operator=(const ServiceUnits&) = delete;

    std::unique_ptr<tango::UnitAccess> unitFor(const std::optional<std::string>& serial,
                                               std::size_t position) override;

    // One exchange on the unit's own thread, waited for here; `urgent`: ahead of the unit's
    // exchanges waiting (a sweep step). Never from this object's own thread.
    instrument::UnitReply exchange(int number, std::string command, bool urgent);
    // The unit of that serial number in the link's table, present or remembered.
    std::optional<instrument::UnitIdentity> unitWithSerial(const std::string& serial) const;
    // The serial number of the unit at that position among the units with one, by number.
    std::optional<std::string> serialAt(std::size_t position) const;
    // Whether the unit is present, after a discovery when it is not and the last one this
    // object asked for is a while ago.
    bool present(const std::string& serial);

    void publish(instrument::ChangeEvent event) { m_changes.publish(std::move(event)); }
    // The changes of the unit with that serial number go to `listener`, on this object's
    // thread, until unlisten; it must only take note.
    int listen(std::string serial, Listener listener);
    // Once it returns, the listener is not called any more.
    void unlisten(int id);

    // Runs a job on the link with no exchange in flight (the simulated units' unplugging).
    void post(std::function<void(usb::UsbLink&)> job) { m_link.post(std::move(job)); }

  private:
    struct Listening {
        std::string serial;
        Listener listener;
    };

    void deliver();

    // Before the link: the work its pending replies hold is on this context, so the link goes
    // first.
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    instrument::LinkThread m_link;
    instrument::ChangeStream m_changes;
    std::thread m_thread;
    std::shared_ptr<instrument::ChangeStream::Subscription> m_subscription;
    // Held while the listeners are called, so unlisten waits for a call under way.
    std::mutex m_listenersMutex;
    std::map<int, Listening> m_listeners;
    int m_nextListener = 1;
    std::mutex m_discoveryMutex;
    std::chrono::steady_clock::time_point m_lastRediscovery{};
};

}  // namespace app
