/*
 * Wraps a HID platform so that each device it opens reports its traffic to a shared WireTrace.
 * Calls go to the inner device first and are recorded afterwards with their outcome, and results
 * return to the caller unchanged. The trace is shared by the platform and its devices, and it in
 * turn keeps its file open through the line callback.
 */
#include "usb/tracingplatform.h"

#include "usb/tracefile.h"

namespace usb {

namespace {

class TracingDevice : public HidDevice {
  public:
    TracingDevice(std::unique_ptr<HidDevice> inner, std::string path, core::Clock& clock,
                  std::shared_ptr<WireTrace> trace)
        : m_inner(std::move(inner)),
          m_path(std::move(path)),
          m_clock(clock),
          m_trace(std::move(trace)) {}

    std::optional<UsbIds> ids() override { return m_inner->ids(); }
    std::optional<std::u16string> productString() override { return m_inner->productString(); }
    std::optional<ReportLengths> reportLengths() override { return m_inner->reportLengths(); }
    bool write(std::span<const std::uint8_t> report) override {
        const bool written = m_inner->write(report);
        // A plain write has neither a limit nor a stuck state, so it is recorded with a limit of
        // zero and as Ok or Failed only.
        m_trace->wrote(m_path, report, written ? WriteStatus::Ok : WriteStatus::Failed,
                       std::chrono::milliseconds(0));
        return written;
    }
    WriteStatus writeWithin(std::span<const std::uint8_t> report,
                            std::chrono::milliseconds limit) override {
        const WriteStatus status = m_inner->writeWithin(report, limit);
        m_trace->wrote(m_path, report, status, limit);
        return status;
    }
    bool writePending() override { return m_inner->writePending(); }
    ReadResult read(std::span<std::uint8_t> buffer, std::chrono::milliseconds limit) override {
        // The wait is timed with the inner platform's clock and taken before the trace is written,
        // so the cost of tracing is not counted in it.
        const auto start = m_clock.now();
        const ReadResult result = m_inner->read(buffer, limit);
        const auto waited =
            std::chrono::duration_cast<std::chrono::microseconds>(m_clock.now() - start);
        m_trace->read(m_path, buffer, result, limit, waited);
        return result;
    }

  private:
    std::unique_ptr<HidDevice> m_inner;
    std::string m_path;
    // Held by reference: the inner platform's clock must outlive the device, although the tracing
    // platform itself need not.
    core::Clock& m_clock;
    std::shared_ptr<WireTrace> m_trace;
};

}  // namespace

TracingPlatform::TracingPlatform(HidPlatform& inner, std::shared_ptr<WireTrace> trace)
    : m_inner(inner), m_trace(std::move(trace)) {}

std::unique_ptr<TracingPlatform> TracingPlatform::toFile(HidPlatform& inner,
                                                         const std::string& fileName,
                                                         std::string_view title) {
    std::shared_ptr<TraceFile> file = TraceFile::create(fileName);
    // The callback's copy of the pointer keeps the file open until the last owner of the trace,
    // platform or device, is gone.
    auto trace = std::make_shared<WireTrace>(
        [file](std::string_view line) { file->writeLine(line); }, inner.clock(), title);
    return std::make_unique<TracingPlatform>(inner, std::move(trace));
}

std::unique_ptr<HidDevice> TracingPlatform::open(const std::string& path, OpenError* error) {
    auto device = m_inner.open(path, error);
    // A failed open is not recorded here; the error goes back to the link, which writes it into
    // the trace itself.
    if (!device) return nullptr;
    return std::make_unique<TracingDevice>(std::move(device), path, m_inner.clock(), m_trace);
}

std::optional<std::string> chosenTraceFile(const std::optional<std::string>& option,
                                           const char* environmentValue) {
    // An option that is present wins even when its text is empty, whereas an empty environment
    // variable counts as unset.
    if (option) return option;
    if (environmentValue && *environmentValue) return std::string(environmentValue);
    return std::nullopt;
}

}  // namespace usb
