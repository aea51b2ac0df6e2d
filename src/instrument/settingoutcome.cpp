/*
 * Builds the result a setter hands back, with the operator's words and the SCPI code side by side.
 * The refusing builders go through refused; only refusedBy also fills `rule`, so the other
 * refusals leave it empty.
 */
#include "instrument/settingoutcome.h"

#include <utility>

#include "instrument/errorqueue.h"

namespace instrument {

std::string SettingOutcome::scpiError() const {
    return errorEntry(code, detail);
}

SettingOutcome SettingOutcome::refused(Result result, std::string words, int code,
                                       std::string detail) {
    SettingOutcome outcome;
    outcome.result = result;
    outcome.words = std::move(words);
    outcome.code = code;
    outcome.detail = std::move(detail);
    return outcome;
}

SettingOutcome SettingOutcome::refusedBy(const Refusal& refusal) {
    // The first three reasons keep this code; a new Reason without its own case would keep it too.
    int code = error::kDataOutOfRange;
    switch (refusal.reason) {
        case Refusal::Reason::BelowMinimum:
        case Refusal::Reason::AboveMaximum:
        case Refusal::Reason::ZeroStep:
            break;
        case Refusal::Reason::NoLevelOption:
            code = error::kHardwareMissing;
            break;
        case Refusal::Reason::NoLimits:
            code = error::kDataCorrupt;
            break;
        case Refusal::Reason::SameEnds:
            code = error::kSettingsConflict;
            break;
    }
    SettingOutcome outcome = refused(Result::Refused, refusal.words, code, refusal.words);
    // The whole refusal is copied, so its reason and limit outlive the caller's object.
    outcome.rule = refusal;
    return outcome;
}

SettingOutcome SettingOutcome::readOnly(std::string_view reason) {
    // The caller's reason becomes the words only; the SCPI detail is fixed.
    return refused(Result::ReadOnly, std::string(reason), error::kCommandProtected,
                   "changes are turned off on this server");
}

}  // namespace instrument
