#include "usb/hidapiplatform.h"

#include <hidapi.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "core/timelywakeups.h"
#include "usb/reportdescriptor.h"

namespace usb {

namespace {

// These units' 64-byte reports plus the report-ID byte.
constexpr ReportLengths kDefaultLengths{65, 65};
// Room for a USB string descriptor's text (at most 126 UTF-16 units) and a terminator.
constexpr std::size_t kProductStringChars = 256;

std::u16string toUtf16(const wchar_t* text) {
    std::u16string result;
    for (; *text != L'\0'; ++text) {
        auto cp = static_cast<std::uint32_t>(*text);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else if (cp > 0x10FFFF) {
            result.push_back(u'\uFFFD');
        } else {
            result.push_back(static_cast<char16_t>(cp));
        }
    }
    return result;
}

OpenError openErrorFrom(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return OpenError::PermissionDenied;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return OpenError::NotFound;
        default:
            return OpenError::Other;
    }
}

// hid_write blocks until the report is out, and the kernel waits up to 5 s for a device that
// refuses an output transfer. Writes therefore run on a thread of their own per device, and the
// caller waits at most its limit. A write that has not returned by then keeps the device busy;
// the handle is closed only once it has returned, by whichever side lets go last.
class WriteWorker {
  public:
    explicit WriteWorker(hid_device* handle) : m_shared(std::make_shared<Shared>(handle)) {
        m_thread = std::thread(run, m_shared);
    }
    ~WriteWorker() {
        bool busy = false;
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->closing = true;
            busy = m_shared->job.has_value();
        }
        m_shared->wake.notify_all();
        if (busy) {
            m_thread.detach();  // the thread closes the handle when its write returns
        } else {
            m_thread.join();
        }
    }
    WriteWorker(const WriteWorker&) = delete;
    WriteWorker& operator=(const WriteWorker&) = delete;

    hid_device* handle() const { return m_shared->handle; }

    bool pending() const {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->job.has_value();
    }

    WriteStatus write(std::span<const std::uint8_t> report, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_shared->mutex);
        if (m_shared->job) return WriteStatus::Failed;
        m_shared->job.emplace(report.begin(), report.end());
        // Woken while the lock is still held, the thread would at once sleep again on it: each
        // side notifies after letting go, so an exchange wakes each thread once.
        lock.unlock();
        m_shared->wake.notify_all();
        lock.lock();
        const bool done = m_shared->wake.wait_for(lock, limit, [this] { return !m_shared->job; });
        if (!done) return WriteStatus::Stuck;
        return m_shared->written ? WriteStatus::Ok : WriteStatus::Failed;
    }

    HidDevice::WriteBegan lastWriteBegan() const {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->began;
    }

  private:
    struct Shared {
        explicit Shared(hid_device* h) : handle(h) {}
        ~Shared() { hid_close(handle); }
        hid_device* handle;
        std::mutex mutex;
        std::condition_variable wake;
        std::optional<std::vector<std::uint8_t>> job;
        bool written = false;
        bool closing = false;
        HidDevice::WriteBegan began;  // the latest job's, read at hid_write
    };

    static void run(std::shared_ptr<Shared> shared) {
        // The caller waits for this thread at every exchange; on a busy machine it must not
        // wait for a time slice as well.
        core::askForTimelyWakeUps();
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->wake.wait(lock, [&] { return shared->job || shared->closing; });
            if (!shared->job) return;
            const std::vector<std::uint8_t> report = *shared->job;
            shared->began = {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
            lock.unlock();
            const int n = hid_write(shared->handle, report.data(), report.size());
            lock.lock();
            shared->written = n >= 0 && static_cast<std::size_t>(n) == report.size();
            shared->job.reset();
            const bool closing = shared->closing;
            lock.unlock();
            shared->wake.notify_all();
            if (closing) return;
            lock.lock();
        }
    }

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

class HidapiDevice : public HidDevice {
  public:
    HidapiDevice(hid_device* handle, std::string descriptorFile)
        : m_writer(handle), m_handle(handle), m_descriptorFile(std::move(descriptorFile)) {}
    HidapiDevice(const HidapiDevice&) = delete;
    HidapiDevice& operator=(const HidapiDevice&) = delete;
    std::optional<UsbIds> ids() override {
        const hid_device_info* info = hid_get_device_info(m_handle);
        if (!info) return std::nullopt;
        return UsbIds{info->vendor_id, info->product_id};
    }

    std::optional<std::u16string> productString() override {
        wchar_t buffer[kProductStringChars] = {};
        if (hid_get_product_string(m_handle, buffer, kProductStringChars) != 0) return std::nullopt;
        buffer[kProductStringChars - 1] = L'\0';
        return toUtf16(buffer);
    }

    std::optional<ReportLengths> reportLengths() override {
        if (m_descriptorFile.empty()) return kDefaultLengths;
        // Plain stdio: a device that vanishes mid-read makes the read fail with ENODEV, which a
        // file stream would turn into an exception.
        std::FILE* file = std::fopen(m_descriptorFile.c_str(), "rb");
        if (!file) return std::nullopt;  // the node went away with its device
        std::vector<std::uint8_t> bytes;
        std::array<std::uint8_t, 512> chunk{};
        std::size_t got = 0;
        while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
            bytes.insert(bytes.end(), chunk.begin(),
                         chunk.begin() + static_cast<std::ptrdiff_t>(got));
        }
        const bool failed = std::ferror(file) != 0;
        std::fclose(file);
        if (failed) return std::nullopt;
        return parseReportDescriptor(bytes);
    }

    bool write(std::span<const std::uint8_t> report) override {
        return writeWithin(report, std::chrono::hours(1)) == WriteStatus::Ok;
    }

    WriteStatus writeWithin(std::span<const std::uint8_t> report,
                            std::chrono::milliseconds limit) override {
        if (report.empty()) return WriteStatus::Failed;
        return m_writer.write(report, limit);
    }

    bool writePending() override { return m_writer.pending(); }
    std::optional<WriteBegan> lastWriteBegan() override { return m_writer.lastWriteBegan(); }

    ReadResult read(std::span<std::uint8_t> buffer, std::chrono::milliseconds limit) override {
        // hidapi takes -1 as "wait for ever"; a limit is never that.
        const auto ms =
            static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INT_MAX));
        // The handle is not touched while a write is still running on it.
        if (m_writer.pending()) return {ReadStatus::Failed, 0};
        const int got = hid_read_timeout(m_handle, buffer.data(), buffer.size(), ms);
        if (got < 0) return {ReadStatus::Failed, 0};
        if (got == 0) return {ReadStatus::Timeout, 0};
        return {ReadStatus::Ok, got};
    }

  private:
    WriteWorker m_writer;  // owns the handle
    hid_device* m_handle;
    std::string m_descriptorFile;  // empty: the path has no descriptor source
};

}  // namespace

HidapiPlatform::HidapiPlatform(std::string sysfsRoot) : m_sysfsRoot(std::move(sysfsRoot)) {
    hid_init();
}

HidapiPlatform::~HidapiPlatform() {
    hid_exit();
}

std::vector<std::string> HidapiPlatform::enumerate() {
    std::vector<std::string> paths;
    for (auto& info : enumerateInterfaces()) paths.push_back(std::move(info.path));
    return paths;
}

std::vector<HidInterfaceInfo> HidapiPlatform::enumerateInterfaces() {
    std::vector<HidInterfaceInfo> list;
    std::set<std::string> seen;
    hid_device_info* all = hid_enumerate(0, 0);
    for (const hid_device_info* info = all; info; info = info->next) {
        if (!info->path) continue;
        // hidapi may list one node once per top-level usage; a node is one interface to us.
        if (!seen.insert(info->path).second) continue;
        list.push_back({info->path, UsbIds{info->vendor_id, info->product_id}});
    }
    hid_free_enumeration(all);
    return list;
}

std::unique_ptr<HidDevice> HidapiPlatform::open(const std::string& path, OpenError* error) {
    errno = 0;
    hid_device* handle = hid_open_path(path.c_str());
    const int openErrno = errno;
    if (!handle) {
        if (error) *error = openErrorFrom(openErrno);
        return nullptr;
    }
    if (error) *error = OpenError::None;

    std::string descriptorFile;
    constexpr std::string_view kNodePrefix = "/dev/hidraw";
    const std::string_view view(path);
    if (view.substr(0, kNodePrefix.size()) == kNodePrefix && view.size() > kNodePrefix.size() &&
        std::all_of(view.begin() + kNodePrefix.size(), view.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        descriptorFile =
            m_sysfsRoot + "/" + std::string(view.substr(5)) + "/device/report_descriptor";
    }
    return std::make_unique<HidapiDevice>(handle, std::move(descriptorFile));
}

}  // namespace usb
