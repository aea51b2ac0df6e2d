// A synthesizer unit behind hidapi's own functions, built as a stand-in libhidapi-hidraw.so.0.
// The unmodified console loads it through LD_LIBRARY_PATH, so every exchange goes through the
// real calls the console makes, and the figures come from the unit's side of the link.
//
// Environment:
//   QUOR_BENCH_UNIT_LOG         file that receives one line per event (appended, unbuffered):
//                               "w <ns> <command>" when an output report arrives,
//                               "r <ns>" when the console takes the reply;
//                               ns are CLOCK_MONOTONIC nanoseconds, comparable between processes.
//   QUOR_BENCH_UNIT_LATENCY_US  reply latency in microseconds (default 1000).
//   QUOR_BENCH_UNIT_SILENT_FILE while a file of this name exists the unit takes each command but
//                               never answers it (a unit fallen silent); once it is gone the unit
//                               answers again.
#include <fcntl.h>
#include <hidapi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "sim/unitmodel.h"

struct hid_device_ {
    hid_device_info info{};
    sim::UnitModel model;
    std::vector<unsigned char> reply;  // payload of the pending input report, empty: none
    timespec replyReady{};
};

namespace {

constexpr unsigned short kVendorId = 0x04D8;
constexpr unsigned short kProductId = 0x003F;
constexpr const char* kPath = "bench-unit-1";
constexpr const wchar_t* kProduct = L"QUOR-2-20";
constexpr std::size_t kPayload = 64;

long envNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (*end == '\0' && value >= 0) ? value : fallback;
}

long long nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

timespec fromNs(long long ns) {
    return {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
}

long long toNs(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

class EventLog {
  public:
    EventLog() {
        const char* path = std::getenv("QUOR_BENCH_UNIT_LOG");
        if (path != nullptr && *path != '\0')
            m_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    // One write per line: the console may end with _exit at any moment, and nothing is lost.
    void add(char kind, long long ns, const std::string& text = {}) {
        if (m_fd < 0) return;
        std::array<char, 128> line{};
        const int n = std::snprintf(line.data(), line.size(), "%c %lld %s\n", kind, ns,
                                    text.substr(0, 64).c_str());
        if (n > 0) (void)!write(m_fd, line.data(), std::min<std::size_t>(n, line.size() - 1));
    }

  private:
    int m_fd = -1;
};

EventLog& eventLog() {
    static EventLog log;
    return log;
}

// The command text of an output report: report ID first, then ASCII up to the first zero.
std::string commandOf(const unsigned char* data, std::size_t length) {
    std::string text;
    for (std::size_t i = 1; i < length && data[i] != 0; ++i)
        text.push_back(static_cast<char>(data[i]));
    return text;
}

// Whether the unit has fallen silent (QUOR_BENCH_UNIT_SILENT_FILE exists).
bool silent() {
    static const char* path = std::getenv("QUOR_BENCH_UNIT_SILENT_FILE");
    struct stat info {};
    return path != nullptr && *path != '\0' && stat(path, &info) == 0;
}

}  // namespace

extern "C" {

int hid_init(void) {
    return 0;
}

int hid_exit(void) {
    return 0;
}

hid_device_info* hid_enumerate(unsigned short, unsigned short) {
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    if (info == nullptr) return nullptr;
    info->path = strdup(kPath);
    info->vendor_id = kVendorId;
    info->product_id = kProductId;
    return info;
}

void hid_free_enumeration(hid_device_info* devs) {
    while (devs != nullptr) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs);
        devs = next;
    }
}

hid_device* hid_open_path(const char* path) {
    if (path == nullptr || std::strcmp(path, kPath) != 0) {
        errno = ENOENT;
        return nullptr;
    }
    auto* dev = new hid_device_;
    dev->info.vendor_id = kVendorId;
    dev->info.product_id = kProductId;
    return dev;
}

void hid_close(hid_device* dev) {
    delete dev;
}

hid_device_info* hid_get_device_info(hid_device* dev) {
    return &dev->info;
}

int hid_get_product_string(hid_device*, wchar_t* string, size_t maxlen) {
    if (maxlen == 0) return -1;
    const std::size_t n = std::min(std::wcslen(kProduct), maxlen - 1);
    std::wmemcpy(string, kProduct, n);
    string[n] = L'\0';
    return 0;
}

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    const long long arrived = nowNs();
    const std::string command = commandOf(data, length);
    eventLog().add('w', arrived, command);
    if (silent()) {
        dev->reply.clear();
        return static_cast<int>(length);
    }
    const std::string reply = dev->model.handle(command);
    dev->reply.assign(kPayload, 0);
    std::copy_n(reply.begin(), std::min(reply.size(), kPayload), dev->reply.begin());
    dev->replyReady = fromNs(arrived + envNumber("QUOR_BENCH_UNIT_LATENCY_US", 1000) * 1000);
    return static_cast<int>(length);
}

// Waits for the pending reply as the kernel's poll would: asleep until it is ready or the time
// limit is over.
int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    if (dev->reply.empty()) {
        if (milliseconds > 0) {
            const timespec limit = fromNs(nowNs() + milliseconds * 1000000LL);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &limit, nullptr) == EINTR) {
            }
        }
        return 0;
    }
    const long long limitNs =
        milliseconds < 0 ? toNs(dev->replyReady) : nowNs() + milliseconds * 1000000LL;
    const timespec wake = fromNs(std::min(limitNs, toNs(dev->replyReady)));
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
    if (nowNs() < toNs(dev->replyReady)) return 0;
    const std::size_t n = std::min(length, dev->reply.size());
    std::copy_n(dev->reply.begin(), n, data);
    dev->reply.clear();
    eventLog().add('r', nowNs());
    return static_cast<int>(n);
}

int hid_read(hid_device* dev, unsigned char* data, size_t length) {
    return hid_read_timeout(dev, data, length, -1);
}

const wchar_t* hid_error(hid_device*) {
    return L"";
}

}  // extern "C"
