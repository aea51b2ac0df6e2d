#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/eventpump.h"

namespace sim {

// A delay of the simulated unit. It has passed once both the port accesses and the time have
// gone by; time needs the clock given to the unit.
struct SimLptDelay {
    int accesses = 0;
    std::chrono::microseconds time{0};
};

struct SimLptConfig {
    // The answer to "?": D7 NOVO locked, D6 self test passed, D1 YIG PLL locked,
    // D0 100 MHz PLL locked.
    std::uint8_t statusByte = 0b01000011;
    bool lockAlarm = false;
    // From the select (ENABLE falling) or the end of a reply character to DATA OUT rising.
    SimLptDelay ready{1, {}};
    // From the deselect (ENABLE rising) to BUSY falling.
    SimLptDelay busyAfterSession{4, {}};
    // A unit that never answers keeps DATA OUT low; a stuck one keeps BUSY high.
    bool raisesDataOut = true;
    bool lowersBusy = true;
    // Replies to commands other than "?", keyed by the upper-case command.
    std::map<std::string, std::string> replies{};
};

// The serial interface of a unit at wire level, behind a parallel port.
//
// Lines in (the port's data register): DATA bit 0, CLOCK bit 1, ENABLE bit 2, low selects.
// Lines out (the port's status register): LOCK ALARM bit 3, DATA OUT bit 4, BUSY on bit 7 shown
// inverted, as the port does.
//
// A select opens a session. Without a reply waiting, the unit raises DATA OUT when ready and
// takes command bits on rising CLOCK edges, highest bit first; a zero byte ends the command.
// The reply is the answer's ASCII text, eight bits per character, highest bit first, put on
// DATA OUT at each following rising CLOCK edge; once the answer is used up DATA OUT reads 0.
// At most 16 characters go either way, as on the real units.
//
// Replies not clocked in before the deselect wait for the next session, which then only gives
// reply bits: DATA OUT rises before each character, and BUSY reads low while characters remain
// and high once the last one has gone. After each deselect BUSY stays high for a while.
class SimLptUnit {
  public:
    explicit SimLptUnit(SimLptConfig config = {}, const core::EventPump* clock = nullptr);

    // Each call is one port access.
    void writeLines(std::uint8_t value);
    std::uint8_t readStatus();

    void setLockAlarm(bool alarm) { m_config.lockAlarm = alarm; }
    // The levels last written to the data register.
    std::uint8_t lines() const { return m_lines; }
    // Commands the unit has taken in, in order.
    const std::vector<std::string>& commands() const { return m_commands; }

  private:
    using Clock = core::EventPump::Clock;
    enum class Mode { Idle, Command, Reply };
    struct Deadline {
        bool armed = false;
        std::uint64_t access = 0;
        Clock::time_point time{};
    };

    void advance();
    Deadline after(const SimLptDelay& delay, int minimumAccesses) const;
    bool due(const Deadline& deadline) const;
    Clock::time_point now() const;
    void beginSession();
    void endSession();
    void risingEdge(bool data);
    void fallingEdge();
    void execute();
    bool busyPin() const;

    SimLptConfig m_config;
    const core::EventPump* m_clock;
    std::uint64_t m_accesses = 0;
    // The port powers up with the unit deselected.
    std::uint8_t m_lines = 4;
    Mode m_mode = Mode::Idle;
    bool m_dataOut = false;
    Deadline m_ready;
    Deadline m_processing;
    unsigned m_shift = 0;
    int m_bitsIn = 0;
    int m_bitsOutOfChar = 0;
    std::string m_command;
    std::deque<bool> m_replyBits;
    std::vector<std::string> m_commands;
};

}  // namespace sim
