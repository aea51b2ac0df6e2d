#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/simhidplatform.h"
#include "support/fakepump.h"
#include "sweep/sweepmachine.h"
#include "usb/usblink.h"

namespace sweeptest {

using Ms = std::chrono::milliseconds;

using testsupport::FakePump;

struct Sent {
    Ms at;
    std::string command;
    bool operator==(const Sent&) const = default;
};

inline void PrintTo(const Sent& s, std::ostream* os) {
    *os << s.command << "@" << s.at.count() << "ms";
}

// One simulated unit answering at once, on a fake clock; what it received, and when.
class UnitOnFakeClock : public ::testing::Test {
  public:
    UnitOnFakeClock() {
        platform.setDefaultLatency(std::chrono::microseconds(0));
        platform.addUnit();
        link.findUnits();
        platform.clearCommandLog();
        pump.beforeEachCall = [this] { stampSent(); };
        pump.callLimit = FakePump::kRunawayCalls;
    }

    // Every command the unit received so far, with the fake time it went out at.
    const std::vector<Sent>& sent() {
        stampSent();
        return m_sent;
    }
    std::vector<std::string> commands() {
        std::vector<std::string> out;
        for (const auto& s : sent()) out.push_back(s.command);
        return out;
    }
    void clearSent() {
        platform.clearCommandLog();
        m_sent.clear();
    }

    sim::SimHidPlatform platform;
    usb::UsbLink link{platform};
    FakePump pump;

  private:
    // Time only moves inside the pump, so whatever the unit received since the pump's last call
    // went out at the present fake time.
    void stampSent() {
        const auto& log = platform.commandLog();
        for (std::size_t i = m_sent.size(); i < log.size(); ++i) {
            m_sent.push_back({pump.elapsed(), log[i].command});
        }
    }
    std::vector<Sent> m_sent;
};

}  // namespace sweeptest
