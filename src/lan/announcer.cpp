/*
 * Keeps the mDNS announcement in step with the server's units. A face made by announceFace() runs
 * update() when built and again whenever the server calls its unit watcher; update() gathers ports
 * and identities and passes on only a result that differs from the last. announces() decides from
 * the options alone whether to announce.
 */
#include "lan/announcer.h"

#include "core/logarea.h"
#include "scpi/lifetime.h"
#include "scpi/server.h"

namespace lan {

namespace {

class AnnounceFace : public scpi::ServerFace {
  public:
    AnnounceFace(scpi::Server& server, std::unique_ptr<Announcer> announcer, AnnouncedFaces faces)
        : m_server(server), m_announcer(std::move(announcer)), m_faces(std::move(faces)) {
        update();
        // The server keeps its watchers after a face stops or goes.
        m_server.watchUnits([this, face = m_lifetime.watch()] {
            if (!face.ended()) update();
        });
    }
    ~AnnounceFace() override { AnnounceFace::stop(); }

    void stop() override {
        m_lifetime.end();
        m_announcer.reset();  // withdraws what it announced
    }

  private:
    void update() {
        // Empty after stop(), or from the start when the maker returned none, as the build without
        // Avahi does.
        if (!m_announcer) return;
        AnnouncedPorts ports;
        ports.raw = m_server.port();
        if (m_faces.vxi11) ports.vxi11 = m_faces.vxi11();
        if (m_faces.http) ports.http = m_faces.http();
        std::vector<instrument::UnitIdentity> units;
        for (const auto& instrument : m_server.instruments())
            units.push_back(instrument->identity());
        auto announced = announcementsFor(units, ports);
        // The first comparison is with an empty list, so a server that starts without unit 1
        // announces and logs nothing; the text "no unit" appears only once an announced unit has
        // gone.
        if (announced == m_announced) return;
        m_announcer->announce(announced);
        std::string names;
        for (const UnitAnnouncement& unit : announced) {
            names += (names.empty() ? " \"" : ", \"") + unit.instance + "\" (unit " +
                     std::to_string(unit.unit) + ")";
        }
        m_server.log(core::LogArea::lan)("announced over mDNS:" +
                                         (names.empty() ? " no unit" : names));
        // Moved last, since the names above are read from it.
        m_announced = std::move(announced);
    }

    scpi::Server& m_server;
    std::unique_ptr<Announcer> m_announcer;
    AnnouncedFaces m_faces;
    std::vector<UnitAnnouncement> m_announced;
    scpi::Lifetime m_lifetime;
};

}  // namespace

bool announces(const scpi::ServerOptions& options) {
    switch (options.mdns.mode) {
        case scpi::MdnsOptions::Mode::On:
            return true;
        case scpi::MdnsOptions::Mode::Off:
            return false;
        case scpi::MdnsOptions::Mode::BeyondLoopback:
            break;
    }
    return scpi::reachableBeyondLoopback(options.address);
}

scpi::ServerFaceMaker announceFace(AnnouncedFaces faces, AnnouncerMaker makeAnnouncer) {
    return [faces = std::move(faces), makeAnnouncer = std::move(makeAnnouncer)](
               scpi::Server& server, std::ostream&) -> std::unique_ptr<scpi::ServerFace> {
        // The captured faces are copied, not moved, because the lambda's captures are const, so
        // the maker can be called more than once.
        return std::make_unique<AnnounceFace>(
            server, makeAnnouncer(server.options().address, server.log(core::LogArea::lan)), faces);
    };
}

#if !defined(QUOR_HAVE_AVAHI)
std::unique_ptr<Announcer> makeSystemAnnouncer(const std::string&, const scpi::ServerLog& log) {
    log("units not announced over mDNS: this build has no announcer (only Linux's, through "
        "avahi-daemon); give clients the host's address");
    return nullptr;
}
#endif

}  // namespace lan
