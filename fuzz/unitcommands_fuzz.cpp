// What quor-virtual-unit does with the output reports any process may write to its hidraw nodes:
// each report is read into a command, the unit model answers it, and the answer becomes an input
// report. The input is cut into reports of 65 bytes (the last may be shorter).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>

#include "check.h"
#include "sim/unitmodel.h"
#include "sim/virtualunit.h"

namespace {

// A unit fresh from the factory; copying it is far quicker than building one for every input.
const sim::UnitModel& factoryUnit() {
    static const sim::UnitModel unit;
    return unit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kReport = sim::VirtualUnit::kPayloadBytes + 1;
    sim::UnitModel unit = factoryUnit();
    const std::span<const std::uint8_t> bytes(data, size);
    for (std::size_t at = 0; at < size; at += kReport) {
        const auto report = bytes.subspan(at, std::min(kReport, size - at));
        const auto command = sim::commandFromOutputReport(report);
        FUZZ_CHECK(command.has_value() == (report.size() == kReport && report[0] == 0),
                   "a report refused or taken against its length and ID byte");
        if (!command) continue;
        FUZZ_CHECK(command->size() <= sim::VirtualUnit::kPayloadBytes &&
                       command->find('\0') == std::string::npos,
                   "a command longer than the payload or holding a NUL");

        const std::string reply = unit.handle(*command);
        FUZZ_CHECK(reply.size() <= sim::UnitModel::kTextLength,
                   "a reply longer than a unit's 16 characters");
        const auto input = sim::replyReport(reply);
        FUZZ_CHECK(std::equal(reply.begin(), reply.end(), input.begin()),
                   "the input report does not carry the reply");
        FUZZ_CHECK(std::all_of(input.begin() + static_cast<std::ptrdiff_t>(reply.size()),
                               input.end(), [](std::uint8_t b) { return b == 0; }),
                   "the input report is not zero padded");
        FUZZ_CHECK(std::isfinite(unit.frequency()), "the unit's frequency is not finite");
        if (unit.takeSoftReset()) unit = factoryUnit();
    }
    for (int n = 0; n < sim::UnitModel::kLocationCount; ++n) {
        FUZZ_CHECK(unit.location(n).size() <= sim::UnitModel::kTextLength,
                   "a NOVO location holds more than 16 characters");
    }
    return 0;
}
