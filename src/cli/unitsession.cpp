#include "cli/unitsession.h"

#include <charconv>

#include "cli/textout.h"
#include "cli/toolerror.h"
#include "unit/commands.h"

namespace cli {

namespace {

constexpr const char* kRuleHint =
    "install the package's udev rule /usr/lib/udev/rules.d/70-quor-synthesizer.rules, then "
    "replug the unit";

std::optional<int> unitNumber(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.size() > 2 || error != std::errc() ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

UnitSession::UnitSession(usb::HidPlatform& platform) : m_link(platform) {
    for (const usb::ExaminedInterface& found : m_link.findUnits().interfaces) {
        switch (found.verdict) {
            case usb::Verdict::Unit:
                m_units.push_back(
                    {FoundUnit::State::Free, found.path, found.productName, {}, found.unitNumber});
                break;
            case usb::Verdict::Held:
                m_units.push_back({FoundUnit::State::Busy, found.path, {}, found.why, 0});
                break;
            case usb::Verdict::AccessDenied:
                m_units.push_back({FoundUnit::State::Denied, found.path, {}, {}, 0});
                break;
            case usb::Verdict::NotOpened:
            case usb::Verdict::NotAUnit:
            case usb::Verdict::TableFull:
                break;
        }
    }
}

void UnitSession::failNoUnit() const {
    for (const FoundUnit& unit : m_units) {
        if (unit.state == FoundUnit::State::Denied) {
            throw unitError("the unit at " + displayName(unit.path, true) +
                            " cannot be opened: permission denied; " + kRuleHint);
        }
    }
    throw unitError("no unit found; check the unit's USB cable and power");
}

std::string UnitSession::busyMessage(int number) const {
    const FoundUnit& unit = m_units[static_cast<std::size_t>(number - 1)];
    return "unit " + std::to_string(number) + " (" + displayName(unit.path, true) +
           ") is in use by " + displayText(unit.holder, true);
}

void UnitSession::chooseNumber(int number) {
    if (m_units.empty()) failNoUnit();
    if (number < 1 || number > static_cast<int>(m_units.size())) {
        throw unitError("no unit " + std::to_string(number) + ": " +
                        std::to_string(m_units.size()) + " found");
    }
    const FoundUnit& unit = m_units[static_cast<std::size_t>(number - 1)];
    switch (unit.state) {
        case FoundUnit::State::Busy:
            throw unitError(busyMessage(number));
        case FoundUnit::State::Denied:
            throw unitError("unit " + std::to_string(number) + " (" + displayName(unit.path, true) +
                            ") cannot be opened: permission denied; " + kRuleHint);
        case FoundUnit::State::Free:
            break;
    }
    m_number = number;
    m_link.chooseUnit(unit.linkIndex);
}

void UnitSession::choose(const std::optional<std::string>& selector) {
    chooseBySelector(selector);
    m_link.releaseUnitsExcept(current().linkIndex);
}

void UnitSession::chooseBySelector(const std::optional<std::string>& selector) {
    if (!selector) return chooseNumber(1);
    if (const auto number = unitNumber(*selector)) return chooseNumber(*number);
    if (m_units.empty()) failNoUnit();
    std::string busy;
    for (int k = 1; k <= static_cast<int>(m_units.size()); ++k) {
        const FoundUnit& unit = m_units[static_cast<std::size_t>(k - 1)];
        if (unit.state == FoundUnit::State::Busy && busy.empty()) busy = "; " + busyMessage(k);
        if (unit.state != FoundUnit::State::Free) continue;
        chooseNumber(k);
        if (trimmed(read(unit::Location::Serial)) == *selector) return;
    }
    m_number = 0;
    throw unitError("no unit with serial number " + displayText(*selector, true) + busy);
}

const FoundUnit& UnitSession::current() const {
    return m_units.at(static_cast<std::size_t>(m_number - 1));
}

void UnitSession::checkLastExchange(const std::string& command) const {
    checkExchange(m_number, command, m_lastResult);
}

void UnitSession::checkExchange(int number, const std::string& command,
                                usb::ExchangeResult result) const {
    const FoundUnit& unit = m_units.at(static_cast<std::size_t>(number - 1));
    const std::string what =
        "unit " + std::to_string(number) + " (" + displayName(unit.path, true) + ")";
    const std::string sent = "\"" + displayText(command, true) + "\"";
    switch (result) {
        case usb::ExchangeResult::Performed:
            return;
        case usb::ExchangeResult::NoAnswer:
            throw unitError(what + " did not answer " + sent + " within " +
                            std::to_string(m_link.replyTimeLimit().count()) + " ms");
        case usb::ExchangeResult::Failed:
            throw unitError(what + " failed on " + sent + "; it may have been unplugged");
        case usb::ExchangeResult::Skipped:
            throw unitError(what + " cannot be reached");
    }
}

int UnitSession::linkIndexOf(int number) const {
    return m_units.at(static_cast<std::size_t>(number - 1)).linkIndex;
}

std::vector<int> UnitSession::chooseEach(const std::vector<std::string>& selectors) {
    std::vector<int> numbers;
    for (const std::string& selector : selectors) {
        chooseBySelector(selector);
        for (int number : numbers) {
            if (number == m_number) {
                throw usageError("unit " + std::to_string(number) + " is named twice (--unit " +
                                 displayText(selector, true) + ")");
            }
        }
        numbers.push_back(m_number);
    }
    return numbers;
}

usb::Reply UnitSession::exchange(std::string_view command) {
    m_lastCommand = command;
    usb::Reply reply = m_link.exchange(command);
    m_lastResult = reply.result;
    return reply;
}

std::string UnitSession::query(const std::string& command) {
    std::string text = exchange(command).text;
    checkLastExchange(command);
    return text;
}

std::string UnitSession::read(unit::Location location) {
    return query(unit::readCommand(location));
}

usb::Reply UnitSession::CheckedExchanges::exchange(std::string_view command) {
    usb::Reply reply = m_session.exchange(command);
    m_session.checkLastExchange(std::string(command));
    return reply;
}

}  // namespace cli
