#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "usb/hidplatform.h"
#include "usb/unitlistview.h"
#include "usb/unitlock.h"

namespace usb {

enum class ExchangeResult {
    Performed,  // a report was written and a reply report read
    Skipped,    // no unit detected, capabilities never filled, or interface option not USB
    NoAnswer,   // written, but no reply within the time limit; Data is M-1 zero characters
    Failed,     // the write or the read failed (unit gone); Data is M-1 zero characters
};

// The unit table, the current unit and the command/reply exchange with it.
class UsbLink {
  public:
    static constexpr int kMaxUnits = 32;
    static constexpr std::uint16_t kVendorId = 0x04D8;
    static constexpr std::uint16_t kProductId = 0x003F;
    // The wait for a unit that already let one reply time limit pass without answering. A live
    // unit answers within a few polling intervals of 1 ms. The NOVO dump's 61 exchanges, which
    // handle no window messages, must stay well within half a reply limit after the first.
    static constexpr std::chrono::milliseconds kSilentUnitLimit{5};

    UsbLink(HidPlatform& platform, UnitListView& view);
    ~UsbLink();
    UsbLink(const UsbLink&) = delete;
    UsbLink& operator=(const UsbLink&) = delete;

    // One discovery: closes the previous handles, lists the units, makes unit 1 current.
    void FindTheHid();

    // If a unit is detected: capabilities, write the command, read the reply into Data.
    ExchangeResult ReadWriteUSB(const std::string& command, std::string& Data);
    // ReadWriteUSB when the interface option "USB" is chosen; otherwise nothing.
    ExchangeResult SendCommand(const std::string& command, std::string& Data);

    bool GetDeviceCapabilities();
    bool WriteReport(const std::string& command);
    ExchangeResult ReadReport(std::string& reply);

    // The unit choice: unit k (1-based) becomes current. Out-of-range k leaves no current handle.
    void chooseUnit(int UnitCounter);
    // Closes every unit's handle and lock but unit k's, for a program that works with one unit
    // and leaves the others to other programs. The others stay listed and fail when chosen.
    void releaseUnitsExcept(int k);

    void setUsbChosen(bool chosen) { m_usbChosen = chosen; }
    bool usbChosen() const { return m_usbChosen; }
    void setReplyTimeLimit(std::chrono::milliseconds limit) { m_replyLimit = limit; }
    std::chrono::milliseconds replyTimeLimit() const { return m_replyLimit; }

    int UnitCount() const { return m_unitCount; }
    bool DeviceDetected() const { return m_deviceDetected; }
    const std::string& DevicePathName() const { return m_devicePathName; }
    const std::string& UnitPath(int k) const;
    ReportLengths HidCaps() const { return m_caps; }
    int UnitCounter() const { return m_unitCounter; }

  private:
    bool lockUnit(const std::string& path);

    HidPlatform& m_platform;
    UnitListView& m_view;
    // One lock per kept unit; declared first, so it outlives the handle it guards.
    std::vector<UnitLock> m_unitLocks;
    std::vector<std::unique_ptr<HidDevice>> m_unitHandles;  // index 0 unused
    std::vector<std::string> m_unitPaths;                   // index 0 unused
    HidDevice* m_hidHandle = nullptr;
    std::string m_devicePathName;
    int m_unitCount = 0;
    int m_unitCounter = 0;
    bool m_deviceDetected = false;
    bool m_usbChosen = false;
    ReportLengths m_caps;
    std::chrono::milliseconds m_replyLimit{1000};
    // Paths of units that let a reply time limit pass and have not answered since. They get a
    // short limit, so a refresh's 19 exchanges with a dead unit freeze the window for about one
    // limit, not 19. Kept by path across discoveries: Refresh runs discovery and refresh twice,
    // and forgetting in between would cost a second full limit.
    std::set<std::string> m_silentUnits;
};

}  // namespace usb
