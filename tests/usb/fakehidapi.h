#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// A stand-in for the hidapi library, linked into a test binary in its place. Tests describe the
// interfaces present and read back what the platform layer did with them.
namespace fakehid {

struct Interface {
    std::string path;
    unsigned short vendorId = 0x04D8;
    unsigned short productId = 0x003F;
    std::wstring product = L"QUOR-2-20";
    bool hasProduct = true;
    int openErrno = 0;  // non-zero: hid_open_path fails with this errno
    bool readFails = false;
    std::deque<std::vector<std::uint8_t>> answers;   // each hid_write makes the next one readable
    std::deque<std::vector<std::uint8_t>> readable;  // input reports waiting to be read
    std::vector<std::vector<std::uint8_t>> writes;   // every buffer given to hid_write
    std::vector<int> readTimeouts;                   // milliseconds of every hid_read_timeout
    std::vector<std::size_t> readLengths;            // buffer lengths of every hid_read_timeout
};

// The interfaces hid_enumerate lists, in order (paths may repeat, as per-usage entries do).
std::vector<Interface>& interfaces();
// Handles opened and not yet closed.
int openCount();
// While blocked, hid_write waits (as for a device that refuses the transfer) until released.
void blockWrites(bool blocked);
void reset();

}  // namespace fakehid
