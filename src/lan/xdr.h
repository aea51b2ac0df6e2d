#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lan {

// Reads XDR (RFC 4506) items from bytes a client sent: every item is checked against what is
// left, and a variable-length item against the caller's limit before anything is copied, so a
// length of 4 GB costs nothing. A failed read leaves the reader failed; all later reads fail.
class XdrReader {
  public:
    explicit XdrReader(std::string_view bytes) : m_bytes(bytes) {}

    std::optional<std::uint32_t> u32();
    std::optional<std::int32_t> i32();
    // XDR's bool: 0 or 1, nothing else.
    std::optional<bool> boolean();
    // Variable-length opaque data or a string of at most `limit` bytes, with its padding.
    std::optional<std::string_view> opaque(std::size_t limit);

    bool failed() const { return m_failed; }
    std::size_t remaining() const { return m_bytes.size() - m_position; }
    // What is left, unread (a call's arguments after its header).
    std::string_view rest() const { return m_bytes.substr(m_position); }

  private:
    std::optional<std::string_view> take(std::size_t n);

    std::string_view m_bytes;
    std::size_t m_position = 0;
    bool m_failed = false;
};

// Writes XDR items into a byte string.
class XdrWriter {
  public:
    XdrWriter& u32(std::uint32_t value);
    XdrWriter& i32(std::int32_t value) { return u32(static_cast<std::uint32_t>(value)); }
    XdrWriter& boolean(bool value) { return u32(value ? 1 : 0); }
    // Variable-length opaque data or a string: its length, its bytes, zeros to a multiple of 4.
    XdrWriter& opaque(std::string_view bytes);
    // Bytes already in XDR form.
    XdrWriter& raw(std::string_view bytes);

    const std::string& bytes() const { return m_bytes; }
    std::string take() { return std::move(m_bytes); }

  private:
    std::string m_bytes;
};

}  // namespace lan
