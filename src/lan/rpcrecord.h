#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lan {

// ONC RPC over TCP sends each message as a record of fragments (RFC 5531, record marking): a
// 4-byte header, its top bit set on the record's last fragment, the low 31 bits the fragment's
// length. RecordReader takes the bytes of a connection as they come and gives whole records.
// A record longer than its limit, or of more fragments than its limit, is refused as soon as a
// header says so: no byte of it is kept beyond the limit, whatever length a header claims.
class RecordReader {
  public:
    RecordReader(std::size_t maxRecordBytes, std::size_t maxFragments)
        : m_maxRecordBytes(maxRecordBytes), m_maxFragments(maxFragments) {}

    // Takes bytes from `input` and returns how many it took: it stops after the last byte of a
    // record, which the caller handles (takeRecord) before giving the rest; it takes nothing
    // once failed.
    std::size_t take(std::string_view input);

    bool hasRecord() const { return m_complete; }
    std::string takeRecord();
    // Part of a record has come (a header or some of its bytes): a connection that stops here
    // holds the server's memory, and is given a time limit.
    bool midRecord() const { return m_headerBytes > 0 || !m_record.empty() || m_fragments > 0; }
    bool failed() const { return !m_fault.empty(); }
    // Why the connection's bytes were refused, in words for the server's log.
    const std::string& fault() const { return m_fault; }

  private:
    std::size_t m_maxRecordBytes;
    std::size_t m_maxFragments;
    std::string m_record;
    std::uint32_t m_header = 0;
    int m_headerBytes = 0;
    std::size_t m_fragmentLeft = 0;
    bool m_inFragment = false;
    bool m_lastFragment = false;
    std::size_t m_fragments = 0;
    bool m_complete = false;
    std::string m_fault;
};

// A message as one record of one fragment.
std::string frameRecord(std::string_view message);

}  // namespace lan
