#include "lan/rpcrecord.h"

namespace lan {

namespace {

constexpr std::uint32_t kLastFragment = 0x80000000u;

}  // namespace

std::size_t RecordReader::take(std::string_view input) {
    std::size_t taken = 0;
    while (taken < input.size() && !m_complete && m_fault.empty()) {
        if (!m_inFragment) {
            m_header = (m_header << 8) | static_cast<unsigned char>(input[taken++]);
            if (++m_headerBytes < 4) continue;
            m_headerBytes = 0;
            m_lastFragment = (m_header & kLastFragment) != 0;
            m_fragmentLeft = m_header & ~kLastFragment;
            m_header = 0;
            if (++m_fragments > m_maxFragments) {
                m_fault = "a record of more than " + std::to_string(m_maxFragments) + " fragments";
                break;
            }
            if (m_fragmentLeft > m_maxRecordBytes - m_record.size()) {
                m_fault = "a record longer than " + std::to_string(m_maxRecordBytes) + " bytes";
                break;
            }
            m_inFragment = true;
        }
        const std::size_t n = std::min(m_fragmentLeft, input.size() - taken);
        m_record.append(input.substr(taken, n));
        taken += n;
        m_fragmentLeft -= n;
        if (m_fragmentLeft == 0) {
            m_inFragment = false;
            if (m_lastFragment) m_complete = true;
        }
    }
    return taken;
}

std::string RecordReader::takeRecord() {
    std::string record = std::move(m_record);
    m_record.clear();
    m_complete = false;
    m_fragments = 0;
    return record;
}

std::string frameRecord(std::string_view message) {
    const auto header = kLastFragment | static_cast<std::uint32_t>(message.size());
    std::string record;
    record.reserve(message.size() + 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        record += static_cast<char>((header >> shift) & 0xFF);
    record += message;
    return record;
}

}  // namespace lan
