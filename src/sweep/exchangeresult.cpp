#include "sweep/exchangeresult.h"

namespace sweep {

ExchangeOutcome::Result resultOf(usb::ExchangeResult result) {
    switch (result) {
        case usb::ExchangeResult::Performed:
            return ExchangeOutcome::Result::Answered;
        case usb::ExchangeResult::Skipped:
            return ExchangeOutcome::Result::Skipped;
        case usb::ExchangeResult::NoAnswer:
        case usb::ExchangeResult::Failed:
            break;
    }
    return ExchangeOutcome::Result::Unanswered;
}

}  // namespace sweep
