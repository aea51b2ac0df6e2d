#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "instrument/settingrules.h"

namespace instrument {

// What a typed setter of a unit made of its change: done, or refused with the reason in each
// face's terms: the operator's words ("25000 MHz is above this unit's 20000 MHz", "Stop the
// sweep first") and the SCPI error that matches (-222 "Data out of range" and a detail), so
// SCPI, the web page and quor each word it their own way.
struct SettingOutcome {
    enum class Result {
        Done,
        Refused,       // a setting rule: `rule` says which and why
        SweepRunning,  // the running sweep would overwrite or ignore it
        ReadOnly,      // the face takes no changes (`quor serve --read-only`)
        NotSendable,   // no unit command can hold the value
        Unanswered,    // the unit is gone or did not answer
        UnitRefused,   // the unit answered "ERR"
    };
    Result result = Result::Done;
    std::optional<Refusal> rule;
    std::string words;   // empty when done
    int code = 0;        // the SCPI error code; 0 when done
    std::string detail;  // the SCPI error's detail

    bool done() const { return result == Result::Done; }
    // The SCPI error as SYSTem:ERRor? would answer it: -222,"Data out of range;..."; the "no
    // error" entry when done.
    std::string scpiError() const;

    static SettingOutcome taken() { return {}; }
    static SettingOutcome refused(Result result, std::string words, int code, std::string detail);
    // A setting rule's refusal, with its SCPI code (-222 beyond a limit, -241 without the level
    // control option, -230 without readable limits, -221 for a sweep whose ends are the same).
    static SettingOutcome refusedBy(const Refusal& refusal);
    static SettingOutcome readOnly(std::string_view reason);
};

}  // namespace instrument
