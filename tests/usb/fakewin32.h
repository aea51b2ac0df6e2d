#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// A stand-in for the Windows calls of the Win32 HID platform (usb/win32calls.h), linked into a
// test binary in place of the real ones. It keeps a clock of its own: a wait that times out moves
// the clock on by its limit instead of sleeping, so a reply "arrives" at a known moment.
// Misuse that Windows punishes (a wrong record size, a buffer shorter than the report, a second
// transfer while one is in flight, a handle closed under a transfer, a wait for ever) is counted
// in violations().
namespace fakewin32 {

using Bytes = std::vector<std::uint8_t>;

struct Interface {
    std::wstring path;
    USHORT vendorId = 0x04D8;
    USHORT productId = 0x003F;
    std::wstring product = L"QUOR-2-20";
    bool hasProduct = true;
    USHORT inputLength = 65;  // report lengths as HidP_GetCaps gives them, with the ID byte
    USHORT outputLength = 65;
    DWORD openError = 0;  // non-zero: CreateFileW fails with this error

    // Replies: each completed write makes the next answer arrive answerDelayMs later.
    std::deque<Bytes> answers;
    DWORD answerDelayMs = 0;
    std::deque<Bytes> waiting;  // input reports already waiting to be read

    bool gone = false;               // unplugged: every call on its handles fails
    long long unplugAtMs = -1;       // unplugs at this time of the fake's clock (-1: never)
    bool answerAsCancelled = false;  // the next answer arrives just as a read is cancelled
    bool writeHangs = false;         // a write never completes by itself
    bool ignoresCancel = false;      // a cancelled transfer never comes back

    // What the platform did with it.
    DWORD access = 0, share = 0, disposition = 0, flags = 0;  // of the last CreateFileW
    std::vector<Bytes> writes;
    std::vector<DWORD> readWaits;  // the limit of every wait for a read
    int cancels = 0;
};

// The interfaces SetupAPI lists, in order.
std::vector<Interface>& interfaces();
void reset();

int openHandles();    // device and event handles not yet closed
int openSets();       // device-information sets not yet destroyed
int heldPreparsed();  // preparsed data not yet freed
std::vector<std::string>& violations();

}  // namespace fakewin32
