#include "usb/tracefile.h"

namespace usb {

TraceFile::~TraceFile() {
    std::fclose(m_file);
}

void TraceFile::writeLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fputc('\n', m_file);
    std::fflush(m_file);
}

}  // namespace usb
