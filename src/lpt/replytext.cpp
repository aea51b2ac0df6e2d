#include "lpt/replytext.h"

#include "lpt/conversion.h"

namespace lpt {

std::string visibleReply(std::string_view digits) {
    std::string text;
    for (std::size_t at = 0; at + 8 <= digits.size(); at += 8) {
        const auto code = Conversion::BinToDec(digits.substr(at, 8));
        if (code == 0) {
            break;
        }
        text += static_cast<char>(code);
    }
    return text;
}

}  // namespace lpt
