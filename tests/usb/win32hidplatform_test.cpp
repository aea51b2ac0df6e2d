/*
 * Runs the Windows HID platform against a fake of the system calls that keeps its own clock
 * settings, records what was asked of it and notes misuse. Tests describe interfaces through add,
 * open them directly or through UsbLink, and then compare results with the recorded flags, waits,
 * writes and cancellations. The fake's state is global, so the fixture resets it around each test.
 * Its teardown also fails a test that leaves a misuse note, a device-information set or capability
 * data behind, which makes resource release part of each test.
 */
#include "usb/win32hidplatform.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/usb/fakewin32.h"
#include "usb/usblink.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Plain ASCII throughout, so copying it character by character into a narrow string gives its
// exact UTF-8 form.
const std::wstring kUnitPath =
    L"\\\\?\\hid#vid_04d8&pid_003f#6&2a3b4c5d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// An input report as Windows delivers it: the report ID 0, then the text, then zeros.
Bytes inputReport(std::string_view text, std::size_t length = 65) {
    // The length must exceed the text by at least one, because the copy starts after the report
    // ID.
    Bytes bytes(length, 0);
    std::copy(text.begin(), text.end(), bytes.begin() + 1);
    return bytes;
}

struct Win32HidPlatformTest : ::testing::Test {
    usb::Win32HidPlatform platform;

    void SetUp() override {
        fakewin32::reset();
        // A vector that grows moves its elements, which would leave earlier references dangling. A
        // test may therefore add up to 16 interfaces while it keeps such references.
        fakewin32::interfaces().reserve(16);  // references from add() stay valid
    }
    // Runs after the locals of the test body are destroyed, so devices and links have closed their
    // handles by now. Comparing with an empty list prints the misuse notes when there are some.
    void TearDown() override {
        EXPECT_EQ(fakewin32::violations(), std::vector<std::string>{});
        EXPECT_EQ(fakewin32::openSets(), 0) << "every device-information set is destroyed";
        EXPECT_EQ(fakewin32::heldPreparsed(), 0) << "every capability read frees its data";
        fakewin32::reset();
    }
    fakewin32::Interface& add(std::wstring path) {
        fakewin32::Interface itf;
        itf.path = std::move(path);
        return fakewin32::interfaces().emplace_back(std::move(itf));
    }
    std::unique_ptr<usb::HidDevice> openUnit() {
        // Starts as an error so that None afterwards proves that open wrote it.
        usb::OpenError error = usb::OpenError::Other;
        auto device = platform.open(std::string(kUnitPath.begin(), kUnitPath.end()), &error);
        EXPECT_EQ(error, usb::OpenError::None);
        return device;
    }
};

// The link over the platform, with one discovery run.
struct LinkOver {
    usb::UsbLink link;
    explicit LinkOver(usb::HidPlatform& platform) : link(platform) { link.findUnits(); }
};

TEST_F(Win32HidPlatformTest, FindsTheUnitsAmongForeignDevices) {
    // Five interfaces, of which the second and the last are units. The others fail one condition
    // apiece: access is denied, the product name is foreign, or the vendor ID differs.
    add(L"\\\\?\\hid#vid_046d&pid_c31c&mi_00#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}")
        .openError = ERROR_ACCESS_DENIED;  // a keyboard: Windows keeps it to itself
    add(kUnitPath);
    add(L"\\\\?\\hid#vid_04d8&pid_003f#other").product = L"Microchip HID";
    add(L"\\\\?\\hid#vid_1234&pid_003f#lookalike").vendorId = 0x1234;
    add(L"\\\\?\\hid#vid_04d8&pid_003f#caf\u00E9").product = L"VELD-6-20";

    const auto paths = platform.enumerate();
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_EQ(paths[1], std::string(kUnitPath.begin(), kUnitPath.end()));
    EXPECT_EQ(paths[4], "\\\\?\\hid#vid_04d8&pid_003f#caf\xC3\xA9") << "UTF-8 of the wide path";

    {
        // The scope ends the link before the handle count is taken again, which shows that its
        // destruction closes what discovery kept.
        LinkOver over(platform);
        EXPECT_EQ(over.link.unitCount(), 2);
        EXPECT_EQ(over.link.unitPath(1), paths[1]);
        // The path contains a non-ASCII letter, so listing turned it into UTF-8 and opening had to
        // turn it back into the same wide path.
        EXPECT_EQ(over.link.unitPath(2), paths[4]) << "opened by the path it was listed with";
        EXPECT_EQ(over.link.reportLengths().input, 65);
        EXPECT_EQ(fakewin32::openHandles(), 4) << "a device handle and an event per kept unit";
    }
    EXPECT_EQ(fakewin32::openHandles(), 0);
    const fakewin32::Interface& unit = fakewin32::interfaces()[1];
    EXPECT_EQ(unit.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(unit.share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_EQ(unit.disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(unit.flags, static_cast<DWORD>(FILE_FLAG_OVERLAPPED));
}

TEST_F(Win32HidPlatformTest, OpenFailureReasons) {
    // Two Windows errors share NotFound, since a missing path and a disconnected device both mean
    // that the unit is not there. A sharing violation falls under Other.
    const std::pair<DWORD, usb::OpenError> cases[] = {
        {ERROR_ACCESS_DENIED, usb::OpenError::PermissionDenied},
        {ERROR_FILE_NOT_FOUND, usb::OpenError::NotFound},
        {ERROR_DEVICE_NOT_CONNECTED, usb::OpenError::NotFound},
        {ERROR_SHARING_VIOLATION, usb::OpenError::Other},
    };
    add(kUnitPath);
    for (const auto& [windowsError, expected] : cases) {
        fakewin32::interfaces()[0].openError = windowsError;
        usb::OpenError error = usb::OpenError::None;
        EXPECT_EQ(platform.open(std::string(kUnitPath.begin(), kUnitPath.end()), &error), nullptr);
        EXPECT_EQ(error, expected) << windowsError;
    }
    usb::OpenError error = usb::OpenError::None;
    // The byte 0xFF cannot occur in UTF-8, so this path has no wide form and is treated as naming
    // no device.
    EXPECT_EQ(platform.open("\\\\?\\hid#\xFF", &error), nullptr) << "not UTF-8";
    EXPECT_EQ(error, usb::OpenError::NotFound);
    EXPECT_EQ(fakewin32::openHandles(), 0);
}

TEST_F(Win32HidPlatformTest, IdsAndProductString) {
    struct Case {
        std::wstring product;
        bool has;
        std::optional<std::u16string> expected;
    };
    const std::wstring tooLong(200, L'Q');
    // An empty product string differs from having none: the first gives an empty value, the second
    // no value. The surrogate pair passes through as its two 16-bit units. For the long name, 256
    // bytes hold 128 units, and one is taken by the terminator, which leaves 127.
    const Case cases[] = {
        {L"QUOR-2-20", true, u"QUOR-2-20"},
        {L"Caf\u00E9", true, u"Caf\u00E9"},
        {L"\xD83D\xDE00x", true, u"\xD83D\xDE00x"},
        {L"", true, u""},
        {L"", false, std::nullopt},
        // More than the 256-byte buffer holds: what fits, and no read beyond it.
        {tooLong, true, std::u16string(127, u'Q')},
    };
    // Differs from the vendor ID written in the path, so the check shows that the IDs are asked of
    // the device and not read from its name.
    add(kUnitPath).vendorId = 0x04D9;
    for (const Case& c : cases) {
        fakewin32::interfaces()[0].product = c.product;
        fakewin32::interfaces()[0].hasProduct = c.has;
        auto device = openUnit();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->productString(), c.expected);
        const auto ids = device->ids();
        ASSERT_TRUE(ids.has_value());
        EXPECT_EQ(ids->vendorId, 0x04D9);
        EXPECT_EQ(ids->productId, 0x003F);
    }
}

TEST_F(Win32HidPlatformTest, ReportLengthsFromTheCapabilities) {
    auto& itf = add(kUnitPath);
    itf.inputLength = 33;
    itf.outputLength = 17;
    auto device = openUnit();
    const auto lengths = device->reportLengths();
    ASSERT_TRUE(lengths.has_value());
    EXPECT_EQ(lengths->input, 33);
    EXPECT_EQ(lengths->output, 17);
    // The same calls succeeded a moment ago, so empty results now show that the platform device
    // asks again each time and does not keep old answers.
    itf.gone = true;
    EXPECT_EQ(device->reportLengths(), std::nullopt);
    EXPECT_EQ(device->ids(), std::nullopt);
    EXPECT_EQ(device->productString(), std::nullopt);
}

TEST_F(Win32HidPlatformTest, ExchangeThroughTheLink) {
    auto& itf = add(kUnitPath);
    // If the link did not drain this first, the exchange would return "late" as the answer to "T".
    itf.waiting.push_back(inputReport("late"));  // a reply nobody read
    itf.answers.push_back(inputReport("35.2"));
    itf.answerDelayMs = 20;
    LinkOver over(platform);
    ASSERT_EQ(over.link.unitCount(), 1);

    const usb::Reply reply = over.link.exchange("T");
    EXPECT_EQ(reply.result, usb::ExchangeResult::Performed);
    ASSERT_EQ(itf.writes.size(), 1u);
    Bytes expected(65, 0);
    expected[1] = 'T';
    EXPECT_EQ(itf.writes[0], expected) << "report ID 0 first, the full report length";
    EXPECT_EQ(usb::unitChars(reply.bytes), std::string("35.2") + std::string(60, '\0'))
        << "the payload, no ID byte";
    // The stale report is taken at once, the drain then finds nothing without waiting, and the
    // reply is waited for up to the link's limit.
    EXPECT_EQ(itf.readWaits, (std::vector<DWORD>{0, 1000}));
    EXPECT_EQ(itf.cancels, 1) << "the drain's empty read was cancelled";
}

TEST_F(Win32HidPlatformTest, ReadLimits) {
    struct Case {
        const char* name;
        std::chrono::milliseconds limit;
        DWORD answerDelayMs;
        bool answerAsCancelled;
        usb::ReadStatus status;
        DWORD wait;  // the wait the platform asked for
    };
    // The answer delay is set on either side of the 1000 ms limit. If the transfer completes just
    // as it is being cancelled, its data still counts as read. 2000 hours are 7,200,000,000 ms,
    // more than 32 bits hold, so the wait is capped one below INFINITE. A negative limit becomes a
    // wait of zero, not a huge unsigned number.
    const Case cases[] = {
        {"in time", 1000ms, 999, false, usb::ReadStatus::Ok, 1000},
        {"too late", 1000ms, 1001, false, usb::ReadStatus::Timeout, 1000},
        {"as the wait ends", 1000ms, 1001, true, usb::ReadStatus::Ok, 1000},
        {"no limit is for ever", std::chrono::hours(2000), 5000, false, usb::ReadStatus::Ok,
         INFINITE - 1},
        {"a negative limit is none", -5ms, 10, false, usb::ReadStatus::Timeout, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakewin32::reset();
        auto& itf = add(kUnitPath);
        const Bytes reply = inputReport("OK");
        itf.answers.push_back(reply);
        itf.answerDelayMs = c.answerDelayMs;
        itf.answerAsCancelled = c.answerAsCancelled;
        auto device = openUnit();
        ASSERT_TRUE(device->write(Bytes(65, 0)));
        // The filler differs from zero, so the comparison below also proves that the zeros at the
        // end of the reply were written.
        Bytes payload(64, 0xEE);
        const usb::ReadResult result = device->read(payload, c.limit);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(itf.readWaits, std::vector<DWORD>{c.wait});
        if (c.status == usb::ReadStatus::Ok) {
            EXPECT_EQ(result.bytes, 64);
            EXPECT_EQ(payload, Bytes(reply.begin() + 1, reply.end()));
        } else {
            // A read that timed out is still pending in the driver and has to be cancelled before
            // its buffer can be used again.
            EXPECT_EQ(itf.cancels, 1);
        }
        // Closed before the notes are compared, so that misuse while closing is charged to this
        // case and not wiped by the next reset.
        device.reset();
        EXPECT_EQ(fakewin32::violations(), std::vector<std::string>{});
    }
}

TEST_F(Win32HidPlatformTest, UnitGoneMidExchange) {
    auto& itf = add(kUnitPath);
    itf.answers.push_back(inputReport("never"));
    itf.answerDelayMs = 50;
    // Falls between the write and the answer due at 50 ms, so the command is sent and the wait for
    // its reply is what fails.
    itf.unplugAtMs = 10;  // while the reply is awaited
    LinkOver over(platform);
    const usb::Reply reply = over.link.exchange("?");
    EXPECT_EQ(reply.result, usb::ExchangeResult::Failed);
    EXPECT_EQ(reply.bytes, Bytes(64, 0));
    // Later exchanges fail at once: the report lengths keep their values, the write is refused.
    EXPECT_EQ(over.link.exchange("?").result, usb::ExchangeResult::Failed);
    EXPECT_EQ(over.link.reportLengths().input, 65);
    // One recorded write belongs to the first exchange; the second was refused before anything was
    // taken.
    EXPECT_EQ(itf.writes.size(), 1u);
}

TEST_F(Win32HidPlatformTest, TransfersThatNeverEnd) {
    // A write the unit never takes is cancelled after the write limit.
    auto& itf = add(kUnitPath);
    itf.writeHangs = true;
    auto device = openUnit();
    EXPECT_FALSE(device->write(Bytes(65, 0)));
    EXPECT_EQ(itf.cancels, 1);

    // A read whose cancellation never comes back leaves the handle unusable, not the program
    // hanging; its memory is given up rather than freed under the driver.
    itf.writeHangs = false;
    itf.ignoresCancel = true;
    Bytes payload(64);
    EXPECT_EQ(device->read(payload, 10ms).status, usb::ReadStatus::Failed);
    // Fails without another wait: the two recorded waits below both belong to the first read.
    EXPECT_EQ(device->read(payload, 10ms).status, usb::ReadStatus::Failed);
    EXPECT_FALSE(device->write(Bytes(65, 0)));
    EXPECT_EQ(itf.readWaits.size(), 2u) << "the limit, then the wait for the cancellation";
    device.reset();
    // This note is expected here, because the stuck read is still in flight when the handle
    // closes. It is cleared afterwards, or the teardown would fail the test.
    EXPECT_EQ(fakewin32::violations(),
              std::vector<std::string>{"a handle closed under a transfer in flight"});
    fakewin32::violations().clear();
    EXPECT_EQ(fakewin32::openHandles(), 0);
}

}  // namespace
