/*
 * Wraps each device the inner platform opens, so that its reports are copied into the platform's
 * two lists on their way through. Both kinds of write record first and then forward; the other
 * calls go straight to the inner device. All devices share these lists, which therefore keep the
 * order of the writes.
 */
#include "support/recordingplatform.h"

#include <algorithm>

namespace testsupport {

namespace {

class RecordingDevice : public usb::HidDevice {
  public:
    RecordingDevice(std::unique_ptr<usb::HidDevice> inner, RecordingPlatform& owner)
        : m_inner(std::move(inner)), m_owner(owner) {}

    std::optional<usb::UsbIds> ids() override { return m_inner->ids(); }
    std::optional<std::u16string> productString() override { return m_inner->productString(); }
    std::optional<usb::ReportLengths> reportLengths() override { return m_inner->reportLengths(); }
    bool write(std::span<const std::uint8_t> report) override {
        // Recorded before the result is known, so a failed write is listed too.
        record(report);
        return m_inner->write(report);
    }
    usb::WriteStatus writeWithin(std::span<const std::uint8_t> report,
                                 std::chrono::milliseconds limit) override {
        record(report);
        return m_inner->writeWithin(report, limit);
    }
    bool writePending() override { return m_inner->writePending(); }
    usb::ReadResult read(std::span<std::uint8_t> buffer, std::chrono::milliseconds limit) override {
        return m_inner->read(buffer, limit);
    }

  private:
    void record(std::span<const std::uint8_t> report) {
        m_owner.reports.emplace_back(report.begin(), report.end());
        // min keeps an empty report from asking for a subspan past its end. Bytes 0, 'T', 0, 0 are
        // logged as "T".
        const auto text = report.subspan(std::min<std::size_t>(1, report.size()));
        const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
        m_owner.log.emplace_back(text.begin(), end);
    }

    std::unique_ptr<usb::HidDevice> m_inner;
    // Not owned: the platform must outlive the devices it opened.
    RecordingPlatform& m_owner;
};

}  // namespace

std::unique_ptr<usb::HidDevice> RecordingPlatform::open(const std::string& path,
                                                        usb::OpenError* error) {
    auto device = m_inner.open(path, error);
    if (!device) return nullptr;
    return std::make_unique<RecordingDevice>(std::move(device), *this);
}

}  // namespace testsupport
