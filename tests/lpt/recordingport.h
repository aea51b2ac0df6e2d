#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "lpt/port.h"

namespace lpt::test {

// Records every access; reads give the scripted status bytes in turn, then `idle` for ever.
class RecordingPort : public Port {
  public:
    struct Access {
        bool write;
        std::uint16_t address;
        std::uint8_t value;
    };

    explicit RecordingPort(std::deque<std::uint8_t> script = {}, std::uint8_t idle = 0x80)
        : m_script(std::move(script)), m_idle(idle) {}

    std::uint8_t readByte(std::uint16_t address) override {
        std::uint8_t value = m_idle;
        if (!m_script.empty()) {
            value = m_script.front();
            m_script.pop_front();
        }
        m_accesses.push_back({false, address, value});
        return value;
    }
    void writeByte(std::uint16_t address, std::uint8_t value) override {
        m_accesses.push_back({true, address, value});
    }

    const std::vector<Access>& accesses() const { return m_accesses; }
    std::vector<int> writes() const {
        std::vector<int> values;
        for (const Access& access : m_accesses) {
            if (access.write) {
                values.push_back(access.value);
            }
        }
        return values;
    }

  private:
    std::deque<std::uint8_t> m_script;
    std::uint8_t m_idle;
    std::vector<Access> m_accesses;
};

}  // namespace lpt::test
