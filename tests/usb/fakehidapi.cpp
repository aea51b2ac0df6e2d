/*
 * Implements the hidapi functions over a list of interfaces that a test fills in. Enumeration and
 * opening look the interfaces up by path, and an open handle then refers to its entry by index.
 * Each write is recorded and moves one prepared answer to the readable queue, from which the next
 * read takes it. A gate can hold writes back to imitate a device that refuses the transfer.
 */
#include "tests/usb/fakehidapi.h"

#include <hidapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

// The index, unlike a pointer, stays good when the interface vector grows. Removing entries under
// an open handle breaks it: of() then throws or finds another interface.
struct hid_device_ {
    std::size_t index;
    hid_device_info info;
};

namespace fakehid {

namespace {
std::vector<Interface> g_interfaces;
std::atomic<int> g_open = 0;
std::mutex g_writeMutex;
std::condition_variable g_writeGate;
bool g_writesBlocked = false;
}  // namespace

// The flag changes under the mutex that the waiting hid_write uses to test it, so a release cannot
// slip in between that test and the wait.
void blockWrites(bool blocked) {
    {
        std::lock_guard lock(g_writeMutex);
        g_writesBlocked = blocked;
    }
    g_writeGate.notify_all();
}

std::vector<Interface>& interfaces() {
    return g_interfaces;
}
int openCount() {
    return g_open;
}
void reset() {
    g_interfaces.clear();
    g_open = 0;
}

}  // namespace fakehid

namespace {
fakehid::Interface& of(hid_device* dev) {
    return fakehid::interfaces().at(dev->index);
}
}  // namespace

extern "C" {

int hid_init(void) {
    return 0;
}
int hid_exit(void) {
    return 0;
}

// The two filter arguments are ignored, so every interface is listed. calloc leaves unset fields
// null, and writing through tail keeps the test's order.
hid_device_info* hid_enumerate(unsigned short, unsigned short) {
    hid_device_info* head = nullptr;
    hid_device_info** tail = &head;
    for (const auto& itf : fakehid::interfaces()) {
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        info->path = strdup(itf.path.c_str());
        info->vendor_id = itf.vendorId;
        info->product_id = itf.productId;
        *tail = info;
        tail = &info->next;
    }
    return head;
}

// Path and node come from strdup and calloc, so both go back through free; next is saved before
// its node is gone.
void hid_free_enumeration(hid_device_info* devs) {
    while (devs) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs);
        devs = next;
    }
}

hid_device* hid_open_path(const char* path) {
    auto& all = fakehid::interfaces();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].path != path) continue;
        if (all[i].openErrno != 0) {
            errno = all[i].openErrno;
            return nullptr;
        }
        ++fakehid::g_open;
        auto* dev = new hid_device_{i, {}};
        dev->info.vendor_id = all[i].vendorId;
        dev->info.product_id = all[i].productId;
        return dev;
    }
    errno = ENOENT;
    return nullptr;
}

void hid_close(hid_device* dev) {
    --fakehid::g_open;
    delete dev;
}

hid_device_info* hid_get_device_info(hid_device* dev) {
    return &dev->info;
}

int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    const auto& itf = of(dev);
    if (!itf.hasProduct || maxlen == 0) return -1;
    // One place is kept for the terminator: with maxlen 5, "QUOR-2-20" gives "QUOR".
    const std::size_t n = std::min(itf.product.size(), maxlen - 1);
    std::copy_n(itf.product.begin(), n, string);
    string[n] = L'\0';
    return 0;
}

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    {
        // The lock covers only the gate; it is released before the interface is touched.
        std::unique_lock lock(fakehid::g_writeMutex);
        fakehid::g_writeGate.wait(lock, [] { return !fakehid::g_writesBlocked; });
    }
    auto& itf = of(dev);
    itf.writes.emplace_back(data, data + length);
    if (!itf.answers.empty()) {
        itf.readable.push_back(std::move(itf.answers.front()));
        itf.answers.pop_front();
    }
    return static_cast<int>(length);
}

// Timeout and length are recorded even for a read that fails. With nothing readable it returns 0
// at once instead of waiting, and a report longer than the buffer loses its tail.
int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    auto& itf = of(dev);
    itf.readTimeouts.push_back(milliseconds);
    itf.readLengths.push_back(length);
    if (itf.readFails) return -1;
    if (itf.readable.empty()) return 0;
    const auto payload = std::move(itf.readable.front());
    itf.readable.pop_front();
    const std::size_t n = std::min(length, payload.size());
    std::copy_n(payload.begin(), n, data);
    return static_cast<int>(n);
}

}  // extern "C"
