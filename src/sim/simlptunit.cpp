/*
 * Runs the unit's serial protocol as a state machine that moves only when the port is accessed.
 * Each access first calls advance() to let delays run out, then either turns line changes into
 * session and clock edges or samples the output lines. Command bits gather until a zero byte makes
 * execute() queue the answer in m_replyBits. That queue outlives the session, and whether it is
 * empty at the next select decides between command and reply mode.
 */
#include "sim/simlptunit.h"

#include <algorithm>
#include <cctype>

namespace sim {

namespace {

constexpr std::uint8_t kData = 0x01;
constexpr std::uint8_t kClock = 0x02;
constexpr std::uint8_t kEnable = 0x04;
constexpr std::uint8_t kNotBusy = 0x80;
constexpr std::uint8_t kDataOut = 0x10;
constexpr std::uint8_t kLockAlarm = 0x08;
constexpr std::size_t kMaxChars = 16;

std::string byteText(std::uint8_t byte) {
    std::string text;
    for (int bit = 7; bit >= 0; --bit) {
        text += ((byte >> bit) & 1) != 0 ? '1' : '0';
    }
    return text;
}

}  // namespace

SimLptUnit::SimLptUnit(SimLptConfig config, const core::EventPump* clock)
    : m_config(std::move(config)), m_clock(clock) {}

void SimLptUnit::writeLines(std::uint8_t value) {
    advance();
    const bool wasEnabled = (m_lines & kEnable) != 0;
    const bool wasClock = (m_lines & kClock) != 0;
    const bool enabled = (value & kEnable) != 0;
    const bool clock = (value & kClock) != 0;
    m_lines = value;
    // The select is handled before the clock, so one write can open a session and clock in its
    // first bit: going from 0x04 to 0x03 selects and takes a 1. Clock edges while deselected are
    // dropped.
    if (wasEnabled && !enabled) {
        beginSession();
    } else if (!wasEnabled && enabled) {
        endSession();
    }
    if (enabled) {
        return;
    }
    if (!wasClock && clock) {
        risingEdge((value & kData) != 0);
    } else if (wasClock && !clock) {
        fallingEdge();
    }
}

std::uint8_t SimLptUnit::readStatus() {
    advance();
    std::uint8_t status = 0;
    if (!busyPin()) {
        status |= kNotBusy;
    }
    if (m_dataOut) {
        status |= kDataOut;
    }
    if (m_config.lockAlarm) {
        status |= kLockAlarm;
    }
    return status;
}

void SimLptUnit::advance() {
    ++m_accesses;
    // The count has already risen here, so a ready delay of 1 armed by access N is over at access
    // N + 1, and a status read there already shows DATA OUT high.
    if (m_ready.armed && due(m_ready)) {
        m_ready.armed = false;
        m_dataOut = true;
    }
    if (m_processing.armed && due(m_processing)) {
        m_processing.armed = false;
    }
}

SimLptUnit::Deadline SimLptUnit::after(const SimLptDelay& delay, int minimumAccesses) const {
    const int accesses = std::max(delay.accesses, minimumAccesses);
    return {true, m_accesses + static_cast<std::uint64_t>(accesses), now() + delay.time};
}

bool SimLptUnit::due(const Deadline& deadline) const {
    return m_accesses >= deadline.access && now() >= deadline.time;
}

SimLptUnit::Clock::time_point SimLptUnit::now() const {
    // Without a clock, time stands still: a delay with a positive time never falls due, and one of
    // zero time depends on accesses alone.
    return m_clock != nullptr ? m_clock->now() : Clock::time_point{};
}

void SimLptUnit::beginSession() {
    m_mode = m_replyBits.empty() ? Mode::Command : Mode::Reply;
    m_shift = 0;
    m_bitsIn = 0;
    m_bitsOutOfChar = 0;
    m_command.clear();
    m_dataOut = false;
    m_ready = {};
    if (m_config.raisesDataOut) {
        m_ready = after(m_config.ready, 0);
    }
}

void SimLptUnit::endSession() {
    m_mode = Mode::Idle;
    m_ready = {};
    m_dataOut = false;
    m_processing = after(m_config.busyAfterSession, 0);
}

void SimLptUnit::risingEdge(bool data) {
    // An edge that comes before the unit is ready cancels the pending rise, which would otherwise
    // overwrite a bit on DATA OUT later.
    m_ready = {};
    if (m_mode == Mode::Command) {
        m_dataOut = false;
        m_shift = ((m_shift << 1) | (data ? 1U : 0U)) & 0xFFU;
        if (++m_bitsIn < 8) {
            return;
        }
        m_bitsIn = 0;
        // Characters beyond kMaxChars are dropped, but the zero byte still runs the part that was
        // kept.
        if (m_shift == 0) {
            execute();
        } else if (m_command.size() < kMaxChars) {
            m_command += static_cast<char>(m_shift);
        }
        m_shift = 0;
    } else if (m_mode == Mode::Reply) {
        m_dataOut = !m_replyBits.empty() && m_replyBits.front();
        if (!m_replyBits.empty()) {
            m_replyBits.pop_front();
        }
        ++m_bitsOutOfChar;
    }
}

void SimLptUnit::fallingEdge() {
    if (m_mode != Mode::Reply || m_bitsOutOfChar < 8) {
        return;
    }
    m_bitsOutOfChar = 0;
    // The last bit stays on DATA OUT for the read that follows the falling edge.
    if (!m_replyBits.empty() && m_config.raisesDataOut) {
        // The minimum of 2 protects the last bit: with a ready delay of 1, the read right after
        // this write would already see DATA OUT raised.
        m_ready = after(m_config.ready, 2);
    }
}

// Runs only in command mode, which a session enters with m_replyBits empty, so answers never mix.
// The log keeps the command as sent, while the lookup ignores case. The default status byte
// becomes "01000011", 64 bits. An unknown command queues nothing, so the next session takes a
// command again.
void SimLptUnit::execute() {
    std::string key = m_command;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    m_commands.push_back(m_command);
    m_command.clear();

    std::string answer;
    if (key == "?") {
        answer = byteText(m_config.statusByte);
    } else if (const auto found = m_config.replies.find(key); found != m_config.replies.end()) {
        answer = found->second;
    }
    answer.resize(std::min(answer.size(), kMaxChars));
    for (const char c : answer) {
        for (int bit = 7; bit >= 0; --bit) {
            m_replyBits.push_back(((static_cast<unsigned char>(c) >> bit) & 1) != 0);
        }
    }
    m_mode = Mode::Reply;
    m_bitsOutOfChar = 0;
}

bool SimLptUnit::busyPin() const {
    if (!m_config.lowersBusy) {
        return true;
    }
    switch (m_mode) {
        case Mode::Idle:
            return m_processing.armed;
        case Mode::Command:
            return false;
        case Mode::Reply:
            return m_replyBits.empty();
    }
    return true;
}

}  // namespace sim
