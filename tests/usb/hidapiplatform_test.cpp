#include "usb/hidapiplatform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/usb/fakehidapi.h"
#include "usb/usblink.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes payload(std::string_view text, std::size_t length) {
    Bytes bytes(length, 0);
    std::copy(text.begin(), text.end(), bytes.begin());
    return bytes;
}

struct HidapiPlatformTest : ::testing::Test {
    fs::path sysfs = fs::path(::testing::TempDir()) / ("sysfs-" + std::to_string(::getpid()));

    void SetUp() override {
        fakehid::reset();
        fs::remove_all(sysfs);
    }
    void TearDown() override {
        fakehid::reset();
        fs::remove_all(sysfs);
    }
    fakehid::Interface& add(std::string path) {
        fakehid::Interface itf;
        itf.path = std::move(path);
        fakehid::interfaces().push_back(itf);
        return fakehid::interfaces().back();
    }
    void writeDescriptor(const std::string& node, const Bytes& bytes) {
        const fs::path dir = sysfs / node / "device";
        fs::create_directories(dir);
        std::ofstream(dir / "report_descriptor", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(HidapiPlatformTest, EnumeratesInOrderOncePerNodeWithIds) {
    add("/dev/hidraw2").vendorId = 0x046D;
    add("/dev/hidraw0");
    add("/dev/hidraw2");  // a second top-level usage of the same node
    usb::HidapiPlatform platform(sysfs.string());
    const auto list = platform.enumerateInterfaces();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, "/dev/hidraw2");
    EXPECT_EQ(list[0].ids->vendorId, 0x046D);
    EXPECT_EQ(list[1].path, "/dev/hidraw0");
    EXPECT_EQ(list[1].ids->productId, 0x003F);
    EXPECT_EQ(platform.enumerate(), (std::vector<std::string>{"/dev/hidraw2", "/dev/hidraw0"}));
}

TEST_F(HidapiPlatformTest, OpenFailureReasons) {
    const std::pair<int, usb::OpenError> cases[] = {
        {EACCES, usb::OpenError::PermissionDenied},
        {EPERM, usb::OpenError::PermissionDenied},
        {ENOENT, usb::OpenError::NotFound},
        {EBUSY, usb::OpenError::Other},
    };
    usb::HidapiPlatform platform(sysfs.string());
    for (const auto& [err, expected] : cases) {
        fakehid::reset();
        add("/dev/hidraw1").openErrno = err;
        usb::OpenError error = usb::OpenError::None;
        EXPECT_EQ(platform.open("/dev/hidraw1", &error), nullptr);
        EXPECT_EQ(error, expected) << err;
    }
}

TEST_F(HidapiPlatformTest, ProductStringBecomesUtf16) {
    struct Case {
        std::wstring wide;
        bool has;
        std::optional<std::u16string> expected;
    };
    const Case cases[] = {
        {L"QUOR-2-20", true, u"QUOR-2-20"},
        {L"Caf\u00E9", true, u"Caf\u00E9"},
        {std::wstring(1, static_cast<wchar_t>(0x1F600)) + L"x", true, u"\xD83D\xDE00x"},
        {L"", true, u""},
        {L"", false, std::nullopt},
    };
    usb::HidapiPlatform platform(sysfs.string());
    for (const auto& c : cases) {
        fakehid::reset();
        auto& itf = add("usb:1-1:1.0");
        itf.product = c.wide;
        itf.hasProduct = c.has;
        usb::OpenError error;
        auto device = platform.open("usb:1-1:1.0", &error);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->productString(), c.expected);
    }
}

TEST_F(HidapiPlatformTest, ReportLengthsFromTheNodesDescriptor) {
    const Bytes vendor64 = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08,
                            0x95, 0x20, 0x81, 0x00, 0x95, 0x10, 0x91, 0x00, 0xC0};
    writeDescriptor("hidraw4", vendor64);
    add("/dev/hidraw4");
    add("/dev/hidraw5");      // no descriptor file: unplugged
    add("usb:0001:0004:00");  // another backend's path: no descriptor source
    usb::HidapiPlatform platform(sysfs.string());
    usb::OpenError error;
    const auto lengths = platform.open("/dev/hidraw4", &error)->reportLengths();
    ASSERT_TRUE(lengths.has_value());
    EXPECT_EQ(lengths->input, 33);
    EXPECT_EQ(lengths->output, 17);
    EXPECT_EQ(platform.open("/dev/hidraw5", &error)->reportLengths(), std::nullopt);
    const auto fallback = platform.open("usb:0001:0004:00", &error)->reportLengths();
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->input, 65);
    EXPECT_EQ(fallback->output, 65);
    EXPECT_EQ(fakehid::openCount(), 0) << "closing is destruction";
}

TEST_F(HidapiPlatformTest, ExchangeThroughTheLibrary) {
    auto& itf = add("usb:1-2:1.0");
    itf.readable.push_back(payload("late", 64));  // a reply nobody read
    itf.answers.push_back(payload("35.2", 4));    // a short payload: the rest stays zero
    usb::HidapiPlatform platform(sysfs.string());
    usb::UsbLink link(platform);
    link.findUnits();
    ASSERT_EQ(link.unitCount(), 1);

    usb::Reply reply = link.exchange("T");
    EXPECT_EQ(reply.result, usb::ExchangeResult::Performed);
    auto& seen = fakehid::interfaces()[0];
    ASSERT_EQ(seen.writes.size(), 1u);
    Bytes expected(65, 0);
    expected[1] = 'T';
    EXPECT_EQ(seen.writes[0], expected) << "report ID 0 first, the full report length";
    EXPECT_EQ(usb::unitChars(reply.bytes), std::string("35.2") + std::string(60, '\0'));
    // Drain without waiting until nothing is left, then wait what is left of the reply limit
    // after the write (the whole exchange holds the window at most one limit).
    ASSERT_EQ(seen.readTimeouts.size(), 3u);
    EXPECT_EQ(seen.readTimeouts[0], 0);
    EXPECT_EQ(seen.readTimeouts[1], 0);
    EXPECT_LE(seen.readTimeouts[2], 1000);
    EXPECT_GE(seen.readTimeouts[2], 900);
    EXPECT_EQ(seen.readLengths.back(), 64u) << "payload buffer, no ID byte";

    link.setReplyTimeLimit(std::chrono::milliseconds(250));
    reply = link.exchange("?");
    EXPECT_EQ(reply.result, usb::ExchangeResult::NoAnswer);
    EXPECT_EQ(reply.bytes, Bytes(64, 0));
    // What is left of the limit after the write: a loaded machine may take a millisecond or more.
    EXPECT_LE(seen.readTimeouts.back(), 250);
    EXPECT_GE(seen.readTimeouts.back(), 200);

    seen.readFails = true;
    reply = link.exchange("?");
    EXPECT_EQ(reply.result, usb::ExchangeResult::Failed);
    EXPECT_EQ(reply.bytes, Bytes(64, 0));
}

// A device that refuses output transfers keeps hid_write blocked (the kernel waits up to 5 s). The
// exchange gives up after its limit; the device then fails at once until the write returns, and
// its handle is closed only after that, even when the link lets go of it first.
TEST_F(HidapiPlatformTest, BlockedWriteHoldsTheExchangeOnlyForItsLimit) {
    add("usb-unit-without-descriptor").answers = {payload("35.2", 64), payload("OK", 64)};
    usb::HidapiPlatform platform(sysfs.string());
    usb::UsbLink link(platform);
    link.setReplyTimeLimit(std::chrono::milliseconds(100));
    link.findUnits();
    ASSERT_EQ(link.unitCount(), 1);

    fakehid::blockWrites(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.exchange("T").result, usb::ExchangeResult::Failed);
    EXPECT_EQ(link.exchange("T").result, usb::ExchangeResult::Failed) << "still stuck";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

    link.findUnits();  // lets go of the stuck handle: it must stay open until the write returns
    EXPECT_EQ(fakehid::openCount(), 2);
    fakehid::blockWrites(false);
    for (int i = 0; i < 200 && fakehid::openCount() != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(fakehid::openCount(), 1);
    EXPECT_EQ(fakehid::interfaces()[0].writes.size(), 1u) << "nothing written while stuck";
}

}  // namespace
