#include "usb/tracefile.h"

namespace usb {

TraceFile::~TraceFile() {
    std::fclose(m_file);
}

void TraceFile::writeLine(std::string_view line) {
    if (m_full) return;
    if (m_written + line.size() + 1 > m_maxBytes) {
        m_full = true;
        std::fprintf(m_file,
                     "(the file reached its limit of %llu bytes; nothing more is written)\n",
                     static_cast<unsigned long long>(m_maxBytes));
        std::fflush(m_file);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fputc('\n', m_file);
    std::fflush(m_file);
    m_written += line.size() + 1;
}

}  // namespace usb
