#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lan/announcement.h"
#include "scpi/servecommand.h"
#include "scpi/serveroptions.h"

namespace lan {

// Tells the local network (mDNS/DNS-SD) which units the server serves and where. Each call
// replaces what was announced before: units gone are withdrawn, new ones added, changed ones
// announced anew.
class Announcer {
  public:
    virtual ~Announcer() = default;
    virtual void announce(const std::vector<UnitAnnouncement>& units) = 0;
};

// The system's announcer: through avahi-daemon on Linux. Null when this build has none
// (Windows) or the daemon cannot be reached; the log says which, in one line. A server that
// listens at one address of this machine is announced on that address's interface and IP
// version only, so no client is sent to an address where nothing listens.
std::unique_ptr<Announcer> makeSystemAnnouncer(const std::string& listenAddress,
                                               const scpi::ServerLog& log);
using AnnouncerMaker = std::function<std::unique_ptr<Announcer>(const std::string& listenAddress,
                                                                const scpi::ServerLog& log)>;

// Whether `quor serve` announces its units: when asked (--mdns, --no-mdns), else when it
// listens beyond this machine.
bool announces(const scpi::ServerOptions& options);

// The ports the other faces were given once they listen; none (or no function): that face is
// not announced. VXI-11's is the portmapper's (kPortmapperPort) when it took the core channel;
// the web page's only when it can be reached where the raw socket can.
struct AnnouncedFaces {
    std::function<std::optional<std::uint16_t>()> vxi11;
    std::function<std::optional<std::uint16_t>()> http;
};

// The face of `quor serve` that keeps the announcement up to the units the server serves: made
// after the other faces, it announces the units present and follows every discovery the server
// takes in. `makeAnnouncer` stands in for the system's in tests.
scpi::ServerFaceMaker announceFace(AnnouncedFaces faces,
                                   AnnouncerMaker makeAnnouncer = makeSystemAnnouncer);

}  // namespace lan
