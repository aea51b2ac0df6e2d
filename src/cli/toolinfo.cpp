// quor info: the unit report as a table or a JSON object.

#include <ostream>
#include <utility>
#include <vector>

#include "cli/textout.h"
#include "cli/tool.h"
#include "unit/numbers.h"
#include "unit/unitreport.h"

namespace cli {

namespace {

std::string referenceModeName(unit::ReferenceMode mode) {
    switch (mode) {
        case unit::ReferenceMode::Internal:
            return "internal";
        case unit::ReferenceMode::External:
            return "external";
        case unit::ReferenceMode::ExtXtal:
            return "extxtal";
        case unit::ReferenceMode::Unknown:
            break;
    }
    return "unknown";
}

std::string jsonNumber(const std::optional<double>& value) {
    return value ? unit::plainForm(*value) : "null";
}

std::string jsonBool(bool value) {
    return value ? "true" : "false";
}

// Builds one JSON object member by member.
class JsonObject {
  public:
    JsonObject& raw(const std::string& key, const std::string& json) {
        m_text += (m_text.empty() ? "{" : ",") + jsonString(key) + ":" + json;
        return *this;
    }
    JsonObject& text(const std::string& key, const std::string& value) {
        return raw(key, jsonString(value));
    }
    JsonObject& number(const std::string& key, const std::optional<double>& value) {
        return raw(key, jsonNumber(value));
    }
    std::string str() const { return m_text.empty() ? "{}" : m_text + "}"; }

  private:
    std::string m_text;
};

std::string lockJson(const unit::UnitReport& r) {
    JsonObject lock;
    const std::string state = unit::lockStateText(r.lockBits);
    lock.raw("state", state.empty() ? "null" : jsonString(state));
    lock.text("status", r.statusText);
    if (r.status) {
        lock.raw("pll_100mhz_locked", jsonBool(r.status->pll100Locked))
            .raw("yig_locked", jsonBool(r.status->yigLocked))
            .raw("self_test_passed", jsonBool(r.status->selfTestPassed))
            .raw("novo_status_bit_d7", jsonBool(r.status->novoLocked))
            .raw("novo_locked", jsonBool(r.status->novoLocked));  // its former name
    }
    return lock.str();
}

// Every reply's own text, for what the numbers leave out.
std::string textsJson(const unit::UnitReport& r) {
    JsonObject texts;
    const std::pair<const char*, const std::string*> kTexts[] = {
        {"fmin", &r.fminText},
        {"fmax", &r.fmaxText},
        {"ref_freq", &r.refFreqText},
        {"pmin", &r.pminText},
        {"pmax", &r.pmaxText},
        {"current_freq", &r.currentFreqText},
        {"reference", &r.referenceText},
        {"ext_ref_freq", &r.extRefFreqText},
        {"level_option", &r.levelOptionText},
        {"lmax", &r.lmaxText},
        {"lmin", &r.lminText},
        {"level", &r.levelText},
        {"temperature", &r.temperatureText},
    };
    for (const auto& [key, value] : kTexts) texts.text(key, *value);
    return texts.str();
}

std::string withUnit(const std::optional<double>& value, const std::string& text,
                     const std::string& unitName) {
    return value ? unit::plainForm(*value) + " " + unitName : text;
}

}  // namespace

void Tool::printInfoJson(const unit::UnitReport& r) {
    const FoundUnit& found = session().current();
    JsonObject o;
    o.raw("unit", std::to_string(session().number()))
        .text("path", found.path)
        .text("model", r.model)
        .text("serial", r.serial)
        .number("fmin_mhz", r.fmin)
        .number("fmax_mhz", r.fmax)
        .number("pmin_dbm", r.pmin)
        .number("pmax_dbm", r.pmax)
        .number("current_mhz", r.currentFreq)
        .raw("reference", JsonObject()
                              .text("mode", referenceModeName(r.reference))
                              .number("internal_mhz", r.refFreq)
                              .number("external_mhz", r.extRefFreq)
                              .str())
        .raw("level_option", jsonBool(r.levelOption))
        .number("level_dbm", r.level)
        .number("lmin_db", r.lmin)
        .number("lmax_db", r.lmax)
        .raw("lock", lockJson(r))
        .text("novo_location_11", r.novoState)
        .text("novo_state", r.novoState)  // the former name of novo_location_11
        .text("firmware", r.firmware)
        .text("health", r.health)
        .number("temperature_c", r.temperature)
        .raw("text", textsJson(r));
    line(o.str());
}

void Tool::printInfoTable(const unit::UnitReport& r) {
    const FoundUnit& found = session().current();
    std::string reference = referenceModeName(r.reference);
    if (r.reference == unit::ReferenceMode::ExtXtal) {
        reference += ", external " + withUnit(r.extRefFreq, r.extRefFreqText, "MHz");
    }
    reference += ", internal setting " + withUnit(r.refFreq, r.refFreqText, "MHz");
    const std::string lock = unit::lockStateText(r.lockBits);
    std::vector<std::pair<std::string, std::string>> rows = {
        {"unit", std::to_string(session().number()) + "  " + found.path},
        {"model", r.model},
        {"serial", r.serial},
        {"fmin", withUnit(r.fmin, r.fminText, "MHz")},
        {"fmax", withUnit(r.fmax, r.fmaxText, "MHz")},
        {"pmin", withUnit(r.pmin, r.pminText, "dBm")},
        {"pmax", withUnit(r.pmax, r.pmaxText, "dBm")},
        {"frequency", withUnit(r.currentFreq, r.currentFreqText, "MHz")},
        {"reference", reference},
        {"level option", r.levelOption ? "yes" : "no"},
    };
    if (r.levelOption) {
        rows.push_back({"level", withUnit(r.level, r.levelText, "dBm")});
        rows.push_back({"level limits", withUnit(r.lmin, r.lminText, "dB") + " to " +
                                            withUnit(r.lmax, r.lmaxText, "dB")});
    }
    rows.push_back({"lock", (lock.empty() ? "unknown" : lock) + " (status " + r.statusText + ")"});
    // Two readings that may disagree: the text memory location 11 keeps, and the status bit.
    rows.push_back({"novo loc. 11", r.novoState});
    rows.push_back({"novo bit D7", !r.status              ? std::string("unknown")
                                   : r.status->novoLocked ? "1 (locked)"
                                                          : "0 (unlocked)"});
    rows.push_back({"firmware", r.firmware});
    rows.push_back({"health", r.health});
    rows.push_back({"temperature", withUnit(r.temperature, r.temperatureText, "C")});
    for (const auto& [label, value] : rows) {
        line(label + std::string(14 - label.size(), ' ') + text(value));
    }
}

}  // namespace cli
