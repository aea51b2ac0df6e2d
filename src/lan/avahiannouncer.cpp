// The announcer through avahi-daemon (libavahi-client), Linux only.
//
// Avahi runs on a thread of its own (its threaded poll): its callbacks (a name collision, the
// daemon restarting its registrations) run there with the poll's lock held, and announce(),
// called on the server's network thread, takes the same lock. Everything below is guarded by
// that lock; nothing of the server is touched from Avahi's thread, so the network thread never
// waits for the daemon beyond the lock's short hold.

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <asio/ip/address.hpp>
#include <cstring>
#include <map>

#include "lan/announcer.h"

namespace lan {

namespace {

// Where the services are announced: every interface and IP version, or only those a server
// listening at one address can be reached through.
struct Scope {
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
};

// The interface that holds `address`, when one does.
std::optional<AvahiIfIndex> interfaceHolding(const asio::ip::address& address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<AvahiIfIndex> found;
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr) continue;
        bool same = false;
        if (entry->ifa_addr->sa_family == AF_INET && address.is_v4()) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            same = std::memcmp(&in->sin_addr, address.to_v4().to_bytes().data(), 4) == 0;
        } else if (entry->ifa_addr->sa_family == AF_INET6 && address.is_v6()) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            same = std::memcmp(&in->sin6_addr, address.to_v6().to_bytes().data(), 16) == 0;
        }
        if (same) {
            const unsigned index = if_nametoindex(entry->ifa_name);
            if (index != 0) found = static_cast<AvahiIfIndex>(index);
        }
    }
    freeifaddrs(list);
    return found;
}

Scope scopeOf(const std::string& listenAddress) {
    asio::error_code ec;
    const asio::ip::address address = asio::ip::make_address(listenAddress, ec);
    Scope scope;
    if (ec) return scope;
    // An IPv4 listener is reached over IPv4 only; "::" takes both on Linux by default.
    if (address.is_v4()) scope.protocol = AVAHI_PROTO_INET;
    if (address.is_v6() && !address.is_unspecified() && !address.to_v6().is_v4_mapped())
        scope.protocol = AVAHI_PROTO_INET6;
    // Loopback (--mdns asked for it) is no interface mDNS runs on: announced everywhere.
    if (address.is_unspecified() || address.is_loopback()) return scope;
    if (const auto interface = interfaceHolding(address)) scope.interface = *interface;
    return scope;
}

class AvahiAnnouncer : public Announcer {
  public:
    AvahiAnnouncer(const std::string& listenAddress, scpi::ServerLog log)
        : m_scope(scopeOf(listenAddress)), m_log(std::move(log)) {}

    ~AvahiAnnouncer() override {
        if (m_threadRuns) avahi_threaded_poll_stop(m_poll);
        if (m_client) avahi_client_free(m_client);  // frees the groups, withdrawing them
        if (m_poll) avahi_threaded_poll_free(m_poll);
    }

    // False, having logged why, when the daemon cannot be reached.
    bool start() {
        m_poll = avahi_threaded_poll_new();
        if (!m_poll) {
            m_log("units not announced over mDNS: Avahi's event loop cannot be made");
            return false;
        }
        int error = 0;
        // The client's first state arrives inside avahi_client_new, before it returns.
        m_client = avahi_client_new(avahi_threaded_poll_get(m_poll), AvahiClientFlags(0),
                                    &AvahiAnnouncer::clientChanged, this, &error);
        if (!m_client) {
            m_log(std::string("units not announced over mDNS: avahi-daemon cannot be reached (") +
                  avahi_strerror(error) + ")");
            return false;
        }
        if (avahi_threaded_poll_start(m_poll) < 0) {
            m_log("units not announced over mDNS: Avahi's thread cannot be started");
            return false;
        }
        avahi_threaded_poll_lock(m_poll);  // Avahi's callbacks read it, with the lock held
        m_threadRuns = true;
        avahi_threaded_poll_unlock(m_poll);
        return true;
    }

    void announce(const std::vector<UnitAnnouncement>& units) override {
        avahi_threaded_poll_lock(m_poll);
        m_wanted.clear();
        for (const UnitAnnouncement& unit : units) m_wanted[unit.unit] = unit;
        reconcile();
        avahi_threaded_poll_unlock(m_poll);
    }

  private:
    struct Entry {
        UnitAnnouncement announced;  // as last registered (before any alternative name)
        std::string name;            // the instance name in use: announced's, or an alternative
        AvahiEntryGroup* group = nullptr;
    };

    static void clientChanged(AvahiClient* client, AvahiClientState state, void* self) {
        static_cast<AvahiAnnouncer*>(self)->clientChanged(client, state);
    }

    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
        static_cast<AvahiAnnouncer*>(self)->groupChanged(group, state);
    }

    void clientChanged(AvahiClient* client, AvahiClientState state) {
        m_client = client;
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                m_running = true;
                reconcile();
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The host's own name is being (re)registered: the services follow once it runs.
                m_running = false;
                for (auto& [unit, entry] : m_entries) {
                    if (entry.group) avahi_entry_group_reset(entry.group);
                    entry.announced = {};
                }
                break;
            case AVAHI_CLIENT_FAILURE:
                if (!m_failed && m_threadRuns) {
                    m_log(
                        std::string("units no longer announced over mDNS: avahi-daemon failed (") +
                        avahi_strerror(avahi_client_errno(client)) + ")");
                }
                m_failed = true;
                m_running = false;
                break;
            case AVAHI_CLIENT_CONNECTING:
                break;
        }
    }

    void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state) {
        for (auto& [unit, entry] : m_entries) {
            if (entry.group != group) continue;
            if (state == AVAHI_ENTRY_GROUP_COLLISION) {
                // Another instrument on the network has the name: take Avahi's next one
                // ("QUOR-2-20 10237 #2") and register again.
                char* alternative = avahi_alternative_service_name(entry.name.c_str());
                m_log("mDNS name \"" + entry.name + "\" is taken; announcing unit " +
                      std::to_string(unit) + " as \"" + alternative + "\"");
                entry.name = alternative;
                avahi_free(alternative);
                avahi_entry_group_reset(group);
                publish(entry);
            } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
                m_log("unit " + std::to_string(unit) +
                      " not announced over mDNS: " + avahi_strerror(avahi_client_errno(m_client)));
            }
            return;
        }
    }

    // Brings the daemon's groups up to m_wanted: units gone withdrawn, new or changed ones
    // registered. With the lock held (or on Avahi's thread).
    void reconcile() {
        if (!m_running || m_failed) return;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (m_wanted.count(it->first) == 0) {
                if (it->second.group) avahi_entry_group_free(it->second.group);
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& [unit, wanted] : m_wanted) {
            Entry& entry = m_entries[unit];
            if (entry.group && entry.announced == wanted) continue;
            if (!entry.group) {
                entry.group = avahi_entry_group_new(m_client, &AvahiAnnouncer::groupChanged, this);
                if (!entry.group) {
                    m_log("unit " + std::to_string(unit) + " not announced over mDNS: " +
                          avahi_strerror(avahi_client_errno(m_client)));
                    continue;
                }
            } else {
                avahi_entry_group_reset(entry.group);
            }
            if (entry.announced.instance != wanted.instance) entry.name = wanted.instance;
            entry.announced = wanted;
            publish(entry);
        }
    }

    // Registers the entry's services under its name and commits them.
    void publish(Entry& entry) {
        int result = 0;
        for (const ServiceRecord& service : entry.announced.services) {
            std::vector<std::string> items = entry.announced.txt;
            items.insert(items.end(), service.txt.begin(), service.txt.end());
            AvahiStringList* txt = nullptr;
            for (auto it = items.rbegin(); it != items.rend(); ++it)
                txt = avahi_string_list_add(txt, it->c_str());
            result = avahi_entry_group_add_service_strlst(
                entry.group, m_scope.interface, m_scope.protocol, AvahiPublishFlags(0),
                entry.name.c_str(), service.type.c_str(), nullptr, nullptr, service.port, txt);
            avahi_string_list_free(txt);
            if (result < 0) break;
        }
        if (result == AVAHI_ERR_COLLISION) {
            // A service of this machine has the name already: the collision handler's path.
            groupChanged(entry.group, AVAHI_ENTRY_GROUP_COLLISION);
            return;
        }
        if (result >= 0) result = avahi_entry_group_commit(entry.group);
        if (result < 0) {
            m_log("unit " + std::to_string(entry.announced.unit) +
                  " not announced over mDNS: " + avahi_strerror(result));
        }
    }

    Scope m_scope;
    scpi::ServerLog m_log;
    AvahiThreadedPoll* m_poll = nullptr;
    AvahiClient* m_client = nullptr;
    bool m_threadRuns = false;
    bool m_running = false;
    bool m_failed = false;
    std::map<int, UnitAnnouncement> m_wanted;
    std::map<int, Entry> m_entries;
};

}  // namespace

std::unique_ptr<Announcer> makeSystemAnnouncer(const std::string& listenAddress,
                                               const scpi::ServerLog& log) {
    auto announcer = std::make_unique<AvahiAnnouncer>(listenAddress, log);
    if (!announcer->start()) return nullptr;
    return announcer;
}

}  // namespace lan
