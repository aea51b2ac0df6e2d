#include "sim/commandlogplatform.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "usb/tracefile.h"

namespace sim {

namespace {

// The reason at the end of a trace file's error ("cannot open the trace file F: REASON").
std::string reasonOf(const std::string& message, const std::string& fileName) {
    const std::string head = "cannot open the trace file " + fileName + ": ";
    // rfind with position 0 only tests for the prefix. A message of another form is passed on
    // whole.
    return message.rfind(head, 0) == 0 ? message.substr(head.size()) : message;
}

}  // namespace

struct CommandLogPlatform::Log {
    // Units written to from threads of their own share the file: one line at a time, each whole,
    // in the order of their stamps.
    std::mutex mutex;
    std::unique_ptr<usb::TraceFile> file;
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    std::uint64_t lines = 0;

    void write(const std::string& path, std::span<const std::uint8_t> report) {
        const std::lock_guard lock(mutex);
        if (lines > kMaxLines) return;
        if (lines++ == kMaxLines) {
            file->writeLine("log full after " + std::to_string(kMaxLines) + " commands");
            return;
        }
        // The payload up to its first NUL; anything unprintable shows as '?', so a line stays one.
        std::string command;
        for (std::size_t i = 1; i < report.size() && report[i] != 0; ++i) {
            const auto byte = report[i];
            command.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?');
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%.6f", seconds);
        file->writeLine(std::string(stamp) + '\t' + path + '\t' + command);
    }
};

namespace {

class LoggedDevice : public usb::HidDevice {
  public:
    LoggedDevice(std::unique_ptr<usb::HidDevice> inner, std::string path,
                 std::shared_ptr<CommandLogPlatform::Log> log)
        : m_inner(std::move(inner)), m_path(std::move(path)), m_log(std::move(log)) {}

    std::optional<usb::UsbIds> ids() override { return m_inner->ids(); }
    std::optional<std::u16string> productString() override { return m_inner->productString(); }
    std::optional<usb::ReportLengths> reportLengths() override { return m_inner->reportLengths(); }
    bool write(std::span<const std::uint8_t> report) override {
        const bool written = m_inner->write(report);
        // Logged after the inner write returns, so a failed write leaves no line and the time
        // stamp includes however long the write took.
        if (written) m_log->write(m_path, report);
        return written;
    }
    usb::ReadResult read(std::span<std::uint8_t> buffer, std::chrono::milliseconds limit) override {
        return m_inner->read(buffer, limit);
    }

  private:
    std::unique_ptr<usb::HidDevice> m_inner;
    std::string m_path;
    std::shared_ptr<CommandLogPlatform::Log> m_log;
};

}  // namespace

CommandLogPlatform::CommandLogPlatform(usb::HidPlatform& inner, const std::string& fileName)
    : m_inner(inner), m_log(std::make_shared<Log>()) {
    // Opened as safely as a wire trace: the program may run as root.
    try {
        m_log->file = usb::TraceFile::create(fileName);
    } catch (const usb::TraceFileError& e) {
        // Only the reason is kept, so the message does not name the file twice or call it a trace
        // file.
        throw std::runtime_error("cannot create the command log " + fileName + ": " +
                                 reasonOf(e.what(), fileName));
    }
}

CommandLogPlatform::~CommandLogPlatform() = default;

std::unique_ptr<usb::HidDevice> CommandLogPlatform::open(const std::string& path,
                                                         usb::OpenError* error) {
    auto device = m_inner.open(path, error);
    if (!device) return nullptr;
    // The device shares ownership of the log, which keeps the file open after the platform is
    // destroyed.
    return std::make_unique<LoggedDevice>(std::move(device), path, m_log);
}

}  // namespace sim
