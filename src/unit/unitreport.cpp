/*
 * Runs the unit information commands one after another, first collecting texts and then deriving
 * numbers and states from them, so a value that does not read never stops the exchanges. One
 * reader object carries the last reply between steps and counts how each exchange went in the
 * report being filled. The plain and the window entry points share this path and differ only in
 * whether a cut also reaches the window's held reply.
 */
#include "unit/unitreport.h"

#include <utility>

#include "unit/commands.h"
#include "unit/numbers.h"
#include "unit/synthesizer.h"

namespace unit {

namespace {

// Keeps the last reply whole, because some fields need its raw characters after the visible text
// has been handed out. It refers to the caller's report, which must outlive it.
class ReportReader {
  public:
    ReportReader(usb::Exchanger& exchanger, WindowExchange* window, UnitReport& report)
        : m_unit(exchanger), m_window(window), m_report(report) {}

    // The visible text of one exchange's reply.
    std::string exchange(const std::string& command) {
        // Must be stored before returning: cutLastReply and lastReplyChars work on whichever
        // exchange ran last.
        m_last = m_unit.exchange(command);
        // Each of these results raises one count, so after a full reading the three add up to 19;
        // no answer and a failed handle share one.
        switch (m_last.result) {
            case usb::ExchangeResult::Performed:
                ++m_report.performed;
                break;
            case usb::ExchangeResult::NoAnswer:
            case usb::ExchangeResult::Failed:
                ++m_report.unanswered;
                break;
            case usb::ExchangeResult::Skipped:
                ++m_report.skipped;
                break;
        }
        return m_last.text;
    }

    std::string location(Location where) { return exchange(readCommand(where)); }

    // The first n characters of the last reply, NULs included; in the window the held reply is
    // cut to them as well.
    std::string cutLastReply(std::size_t n) {
        // The window pointer is null for a plain exchanger. The returned cut comes from this
        // reader's own copy, so it does not depend on the held reply being shortened.
        if (m_window) m_window->shortenHeldReply(n);
        return firstChars(usb::unitChars(m_last.bytes), n);
    }

    // Every character of the last reply, NULs included.
    std::string lastReplyChars() const { return usb::unitChars(m_last.bytes); }

  private:
    usb::Exchanger& m_unit;
    WindowExchange* m_window;
    UnitReport& m_report;
    usb::Reply m_last;
};

// The order of the calls is the order on the wire, and each cut must directly follow the exchange
// it belongs to.
void readTexts(ReportReader& reader, UnitReport& r) {
    r.model = reader.location(Location::Model);
    r.serial = reader.location(Location::Serial);
    r.fminText = reader.location(Location::Fmin);
    r.fmaxText = reader.location(Location::Fmax);
    r.refFreqText = reader.location(Location::InternalReference);
    r.pminText = reader.location(Location::Pmin);
    r.pmaxText = reader.location(Location::Pmax);
    r.novoState = reader.location(Location::NovoState);
    r.firmware = reader.location(Location::Firmware);
    r.health = reader.location(Location::Health);
    r.currentFreqText = reader.location(Location::Frequency);

    // The visible text is dropped here; the cut below goes back to the raw characters.
    reader.location(Location::Reference);
    const std::string reference = reader.cutLastReply(7);
    // Compared before visibleReply, so a NUL within the first 7 characters makes this false.
    r.extXtal = reference == kExtXtal;
    r.referenceText = visibleReply(reference);

    r.extRefFreqText = reader.location(Location::ExternalReference);

    reader.location(Location::LevelOption);
    const std::string option = reader.cutLastReply(3);
    r.levelOption = option == kYes;
    r.levelOptionText = visibleReply(option);

    r.lmaxText = reader.location(Location::Lmax);
    r.lminText = reader.location(Location::Lmin);
    r.levelText = reader.location(Location::Level);

    r.statusText = reader.exchange("?");
    // Has to come before "T", whose reply would replace the status answer. For "11000001" the lock
    // bits are "01".
    r.lockBits = statusBits(reader.lastReplyChars());
    r.temperatureText = reader.exchange("T");
}

void readNumbers(UnitReport& r) {
    using Number = std::optional<double> UnitReport::*;
    using Text = std::string UnitReport::*;
    // Pairs each number with the text it is read from. A numeric field added to the report needs a
    // row here, or it stays empty.
    constexpr std::pair<Number, Text> kNumbers[] = {
        {&UnitReport::fmin, &UnitReport::fminText},
        {&UnitReport::fmax, &UnitReport::fmaxText},
        {&UnitReport::refFreq, &UnitReport::refFreqText},
        {&UnitReport::pmin, &UnitReport::pminText},
        {&UnitReport::pmax, &UnitReport::pmaxText},
        {&UnitReport::currentFreq, &UnitReport::currentFreqText},
        {&UnitReport::extRefFreq, &UnitReport::extRefFreqText},
        {&UnitReport::lmax, &UnitReport::lmaxText},
        {&UnitReport::lmin, &UnitReport::lminText},
        {&UnitReport::level, &UnitReport::levelText},
        {&UnitReport::temperature, &UnitReport::temperatureText},
    };
    // A text that is not one strict number leaves its number empty and is itself untouched.
    for (const auto& [number, text] : kNumbers) r.*number = strictNumber(r.*text);
    // Both of these read texts that readTexts has already filled, the reference after its cut to 7
    // characters.
    r.reference = referenceModeFromText(r.referenceText);
    r.status = statusByteFromText(r.statusText);
}

UnitReport readReport(usb::Exchanger& exchanger, WindowExchange* window) {
    UnitReport report;
    ReportReader reader(exchanger, window, report);
    readTexts(reader, report);
    readNumbers(report);
    return report;
}

}  // namespace

UnitReport readUnitReport(usb::Exchanger& exchanger) {
    return readReport(exchanger, nullptr);
}

UnitReport readUnitReport(WindowExchange& window) {
    // The same object goes in twice: once to exchange through, once to have its held reply
    // shortened.
    return readReport(window, &window);
}

ReferenceMode referenceModeFromText(const std::string& text) {
    if (text == "Int") return ReferenceMode::Internal;
    if (text == "Ext") return ReferenceMode::External;
    if (text == kExtXtal) return ReferenceMode::ExtXtal;
    return ReferenceMode::Unknown;
}

std::optional<StatusByte> statusByteFromText(const std::string& text) {
    // The length test also guards the lookup below: with 8 characters, 7 - d is a valid index for
    // each bit from 0 to 7.
    if (text.size() != 8 || text.find_first_not_of("01") != std::string::npos) return std::nullopt;
    // Character 1 is D7, character 8 is D0.
    auto bit = [&text](int d) { return text[static_cast<std::size_t>(7 - d)] == '1'; };
    // The values follow the member order D0, D1, D6, D7. "11000001" gives the 100 MHz PLL locked,
    // the YIG not locked, the self test passed and NOVO locked.
    return StatusByte{bit(0), bit(1), bit(6), bit(7)};
}

// The first character is D1 (YIG) and the second D0 (100 MHz PLL), so "10" means that only the YIG
// is locked. "00", with neither locked, gives the empty text too.
std::string lockStateText(const std::string& lockBits) {
    if (lockBits == "11") return "Locked";
    if (lockBits == "10") return "100MHz Unlocked";
    if (lockBits == "01") return "YIG Unlocked";
    return {};
}

}  // namespace unit
