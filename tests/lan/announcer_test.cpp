#include "lan/announcer.h"

#include <gtest/gtest.h>

#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "instrument/linkthread.h"
#include "lan/announcement.h"
#include "scpi/server.h"
#include "sim/simhidplatform.h"

namespace {

instrument::UnitIdentity unit(int number, std::string model, std::string serial,
                              std::string firmware = "V2.14") {
    instrument::UnitIdentity identity;
    identity.number = number;
    identity.model = std::move(model);
    identity.serial = std::move(serial);
    identity.firmware = std::move(firmware);
    return identity;
}

bool validUtf8WithoutControls(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Only two-byte sequences can come from Latin-1 text, and none of C1's controls.
        if (c < 0xC2 || c > 0xC3 || i + 1 >= text.size()) return false;
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if ((next & 0xC0) != 0x80 || (c == 0xC2 && next < 0xA0)) return false;
        i += 2;
    }
    return true;
}

// A unit's text reaches the network as UTF-8 without control characters, within DNS's limits,
// and whole characters only, whatever bytes the unit sends.
TEST(Announcement, UnitTextIsMadeSafeAndBounded) {
    const struct {
        std::string text;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"QUOR-2-20", 63, "QUOR-2-20"},
        {"  10237 ", 63, "10237"},
        {"V2\x07\x1b[2J\r\n\x7f", 63, "V2[2J"},    // C0 and DEL dropped
        {std::string("A\x85Z\x9f", 4), 63, "AZ"},  // C1 dropped
        {"Mod\xe8le \xb0", 63, "Mod\xc3\xa8le \xc2\xb0"},
        {std::string("x\0y", 3), 63, "xy"},
        {"abc\xe9", 4, "abc"},  // é takes two bytes: never half of it
        {"abc\xe9", 5, "abc\xc3\xa9"},
        {std::string(300, 'A'), 255, std::string(255, 'A')},
        {"\x01\x02 ", 63, ""},
    };
    for (const auto& c : cases) {
        const std::string made = lan::announcedText(c.text, c.limit);
        EXPECT_EQ(made, c.expected) << c.text;
        EXPECT_LE(made.size(), c.limit);
        EXPECT_TRUE(validUtf8WithoutControls(made)) << c.text;
    }
    // Every byte a unit may send, at every cut.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (std::size_t limit = 0; limit < 300; ++limit) {
        const std::string made = lan::announcedText(all, limit);
        EXPECT_LE(made.size(), limit);
        EXPECT_TRUE(validUtf8WithoutControls(made)) << limit;
    }
}

TEST(Announcement, InstanceNamesTellUnitsApartWithinOneLabel) {
    EXPECT_EQ(lan::instanceName(unit(1, "QUOR-2-20", "10237")), "QUOR-2-20 10237");
    EXPECT_EQ(lan::instanceName(unit(2, "QUOR-2-20", "10244")), "QUOR-2-20 10244");
    // Without a serial the unit's number tells it apart.
    EXPECT_EQ(lan::instanceName(unit(3, "VELD-0.5-6", "")), "VELD-0.5-6 unit 3");
    EXPECT_EQ(lan::instanceName(unit(4, "\x01", "")), "unit 4");
    // A long model leaves room for the serial; a long serial is cut, the model still shown.
    const std::string longModel = lan::instanceName(unit(1, std::string(100, 'M'), "10237"));
    EXPECT_EQ(longModel.size(), lan::kMaxInstanceBytes);
    EXPECT_EQ(longModel.substr(longModel.size() - 6), " 10237");
    const std::string longBoth =
        lan::instanceName(unit(1, std::string(100, '\xe9'), std::string(100, '7')));
    EXPECT_LE(longBoth.size(), lan::kMaxInstanceBytes);
    EXPECT_TRUE(validUtf8WithoutControls(longBoth));
    EXPECT_NE(longBoth.find(" 7777"), std::string::npos);
}

TEST(Announcement, TxtRecordNamesTheUnitAsLanToolsReadIt) {
    EXPECT_EQ(lan::txtRecord(unit(1, "QUOR-2-20", "10237", "V2.14 2019-03-07")),
              (std::vector<std::string>{"txtvers=1", "Manufacturer=QUOR", "Model=QUOR-2-20",
                                        "SerialNumber=10237", "FirmwareVersion=V2.14 2019-03-07"}));
    for (const std::string& item :
         lan::txtRecord(unit(1, std::string(400, 'Q'), std::string(400, '\xff'), "\x1b"))) {
        EXPECT_LE(item.size(), lan::kMaxTxtItemBytes) << item.substr(0, 20);
        EXPECT_TRUE(validUtf8WithoutControls(item));
    }
}

TEST(Announcement, EachServedFaceIsAnnouncedAndOnlyUnitsPresent) {
    auto gone = unit(2, "VELD-0.5-6", "10244");
    gone.present = false;
    const std::vector<instrument::UnitIdentity> units{unit(1, "QUOR-2-20", "10237"), gone};
    const struct {
        lan::AnnouncedPorts ports;
        std::vector<lan::ServiceRecord> services;
    } cases[] = {
        {{5025, std::nullopt, std::nullopt}, {{"_scpi-raw._tcp", 5025, {}}}},
        {{5025, 111, std::nullopt}, {{"_scpi-raw._tcp", 5025, {}}, {"_vxi-11._tcp", 111, {}}}},
        {{5025, 111, 8080},
         {{"_scpi-raw._tcp", 5025, {}},
          {"_vxi-11._tcp", 111, {}},
          {"_lxi._tcp", 8080, {"path=/lxi/identification"}},
          {"_http._tcp", 8080, {"path=/"}}}},
    };
    for (const auto& c : cases) {
        const auto announced = lan::announcementsFor(units, c.ports);
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_EQ(announced[0].unit, 1);
        EXPECT_EQ(announced[0].instance, "QUOR-2-20 10237");
        EXPECT_EQ(announced[0].services, c.services);
    }
}

// A tool that follows an announcement reaches unit 1 (the raw socket's first unit, inst0): the
// server is announced under that unit's name alone, and not at all while it is gone.
TEST(Announcement, OneInstanceNamesTheUnitItsServicesLeadTo) {
    auto gone = [](instrument::UnitIdentity identity) {
        identity.present = false;
        return identity;
    };
    const auto first = unit(1, "QUOR-2-20", "10237");
    const auto second = unit(2, "VELD-0.5-6", "10244");
    const auto third = unit(3, "VELD-0.5-6", "10245");
    const struct {
        std::vector<instrument::UnitIdentity> units;
        std::vector<std::string> instances;
    } cases[] = {
        {{first, second, third}, {"QUOR-2-20 10237"}},
        {{first, gone(second)}, {"QUOR-2-20 10237"}},
        {{gone(first), second, third}, {}},
        {{second}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (const auto& entry : lan::announcementsFor(c.units, {5025, 111, std::nullopt})) {
            EXPECT_EQ(entry.unit, 1);
            names.push_back(entry.instance);
        }
        EXPECT_EQ(names, c.instances) << c.units.size() << " units";
    }
}

// Stands in for avahi-daemon: what the face asked to be announced, each time.
class RecordingAnnouncer : public lan::Announcer {
  public:
    struct Record {
        std::mutex mutex;
        std::vector<std::vector<lan::UnitAnnouncement>> calls;
        bool destroyed = false;
    };
    explicit RecordingAnnouncer(std::shared_ptr<Record> record) : m_record(std::move(record)) {}
    ~RecordingAnnouncer() override {
        std::lock_guard lock(m_record->mutex);
        m_record->destroyed = true;
    }
    void announce(const std::vector<lan::UnitAnnouncement>& units) override {
        std::lock_guard lock(m_record->mutex);
        m_record->calls.push_back(units);
    }

  private:
    std::shared_ptr<Record> m_record;
};

// `quor serve`'s announce face over two simulated units, its network thread running.
class AnnounceFace : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int k = 1; k <= 2; ++k) {
            sim::UnitConfig config;
            config.serialNumber = std::to_string(10236 + k);
            config.productString = k == 1 ? "QUOR-2-20" : "VELD-0.5-6";
            // A unit's text is anything it cares to send.
            if (k == 1) config.locations[12] = "V3\x1b[2J\xe9";
            platform.addUnit(config);
        }
        platform.setDefaultLatency(std::chrono::microseconds(0));
        link = std::make_unique<instrument::LinkThread>(platform);
        scpi::ServerOptions options;
        options.port = 0;
        server = std::make_unique<scpi::Server>(io, *link, options, [](const std::string&) {});
        std::ostringstream out;
        lan::AnnouncedFaces faces;
        faces.vxi11 = [] { return std::optional<std::uint16_t>(111); };
        faces.http = [] { return std::optional<std::uint16_t>(8080); };
        face =
            lan::announceFace(std::move(faces), [this](const std::string&, const scpi::ServerLog&) {
                return std::make_unique<RecordingAnnouncer>(record);
            })(*server, out);
        EXPECT_EQ(out.str(), "");
        server->start();
        ioThread = std::thread([this] { server->run(); });
    }

    void TearDown() override {
        std::promise<void> stopped;
        asio::post(io, [&] {
            face->stop();
            server->stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
        io.stop();
        ioThread.join();
    }

    // A cable pulled or put back, then the discovery a client's INST:REFR asks for.
    void onUnits(std::function<void(sim::SimHidPlatform&)> job) {
        std::promise<void> done;
        link->post([&](usb::UsbLink&) {
            job(platform);
            done.set_value();
        });
        done.get_future().wait();
    }
    void rediscover() {
        std::promise<void> done;
        link->asyncRediscover(asio::bind_executor(io, [&](std::size_t) {
            server->refreshUnits();
            done.set_value();
        }));
        done.get_future().wait();
    }

    std::vector<std::vector<lan::UnitAnnouncement>> calls() {
        std::lock_guard lock(record->mutex);
        return record->calls;
    }

    static std::vector<std::string> instances(const std::vector<lan::UnitAnnouncement>& units) {
        std::vector<std::string> names;
        for (const auto& u : units) names.push_back(u.instance);
        return names;
    }

    sim::SimHidPlatform platform;
    asio::io_context io;
    std::unique_ptr<instrument::LinkThread> link;
    std::unique_ptr<scpi::Server> server;
    std::unique_ptr<scpi::ServerFace> face;
    std::shared_ptr<RecordingAnnouncer::Record> record =
        std::make_shared<RecordingAnnouncer::Record>();
    std::thread ioThread;
};

TEST_F(AnnounceFace, AnnouncesTheUnitItLeadsToAndFollowsItPulledAndPluggedBack) {
    auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(instances(seen[0]), (std::vector<std::string>{"QUOR-2-20 10237"}));
    EXPECT_EQ(seen[0][0].txt[4], "FirmwareVersion=V3[2J\xc3\xa9");
    EXPECT_EQ(seen[0][0].services,
              (std::vector<lan::ServiceRecord>{{"_scpi-raw._tcp", server->port(), {}},
                                               {"_vxi-11._tcp", 111, {}},
                                               {"_lxi._tcp", 8080, {"path=/lxi/identification"}},
                                               {"_http._tcp", 8080, {"path=/"}}}));

    // A discovery that changes nothing announces nothing anew.
    rediscover();
    EXPECT_EQ(calls().size(), 1u);

    onUnits([](sim::SimHidPlatform& p) { p.unplug(1); });
    rediscover();
    seen = calls();
    ASSERT_EQ(seen.size(), 2u);
    // Unit 2 is not announced in its place: the services would still lead to unit 1.
    EXPECT_EQ(instances(seen[1]), (std::vector<std::string>{}));

    onUnits([](sim::SimHidPlatform& p) { p.plugBack(1); });
    rediscover();
    seen = calls();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], seen[0]);
}

TEST_F(AnnounceFace, StoppingWithdrawsTheAnnouncement) {
    std::promise<void> stopped;
    asio::post(io, [&] {
        face->stop();
        stopped.set_value();
    });
    stopped.get_future().wait();
    std::lock_guard lock(record->mutex);
    EXPECT_TRUE(record->destroyed);
}

TEST(AnnounceOptions, AnnouncedBeyondLoopbackOrWhenAsked) {
    using Mode = scpi::MdnsOptions::Mode;
    const struct {
        const char* address;
        Mode mode;
        bool announced;
    } cases[] = {
        {"127.0.0.1", Mode::BeyondLoopback, false},
        {"::1", Mode::BeyondLoopback, false},
        {"0.0.0.0", Mode::BeyondLoopback, true},
        {"192.0.2.7", Mode::BeyondLoopback, true},
        {"127.0.0.1", Mode::On, true},
        {"0.0.0.0", Mode::Off, false},
    };
    for (const auto& c : cases) {
        scpi::ServerOptions options;
        options.address = c.address;
        options.mdns.mode = c.mode;
        EXPECT_EQ(lan::announces(options), c.announced) << c.address;
    }
}

}  // namespace
