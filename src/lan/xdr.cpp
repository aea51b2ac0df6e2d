#include "lan/xdr.h"

namespace lan {

std::optional<std::string_view> XdrReader::take(std::size_t n) {
    if (m_failed || n > remaining()) {
        m_failed = true;
        return std::nullopt;
    }
    const std::string_view taken = m_bytes.substr(m_position, n);
    m_position += n;
    return taken;
}

std::optional<std::uint32_t> XdrReader::u32() {
    const auto bytes = take(4);
    if (!bytes) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : *bytes) value = (value << 8) | static_cast<unsigned char>(c);
    return value;
}

std::optional<std::int32_t> XdrReader::i32() {
    const auto value = u32();
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

std::optional<bool> XdrReader::boolean() {
    const auto value = u32();
    if (!value || *value > 1) {
        m_failed = true;
        return std::nullopt;
    }
    return *value == 1;
}

std::optional<std::string_view> XdrReader::opaque(std::size_t limit) {
    const auto length = u32();
    if (!length || *length > limit) {
        m_failed = true;
        return std::nullopt;
    }
    const auto data = take(*length);
    const std::size_t padding = (4 - *length % 4) % 4;
    if (!data || !take(padding)) return std::nullopt;
    return data;
}

XdrWriter& XdrWriter::u32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        m_bytes += static_cast<char>((value >> shift) & 0xFF);
    return *this;
}

XdrWriter& XdrWriter::opaque(std::string_view bytes) {
    u32(static_cast<std::uint32_t>(bytes.size()));
    m_bytes += bytes;
    m_bytes.append((4 - bytes.size() % 4) % 4, '\0');
    return *this;
}

XdrWriter& XdrWriter::raw(std::string_view bytes) {
    m_bytes += bytes;
    return *this;
}

}  // namespace lan
