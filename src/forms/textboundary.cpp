/*
 * Converts between byte strings and QString, by Latin-1 for unit text and UTF-8 for names.
 */
#include "forms/textboundary.h"

#include <algorithm>

namespace forms {

QString fromUnitText(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toUnitText(const QString& text) {
    return text.toLatin1().toStdString();
}

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Code 0xE9 passes and 0x20AC is refused; empty text passes. Intermediate is never returned, as no
// further typing could mend a refused character.
QValidator::State Latin1Validator::validate(QString& input, int& pos) const {
    (void)pos;
    const bool latin1 =
        std::all_of(input.begin(), input.end(), [](QChar c) { return c.unicode() <= 0xFF; });
    return latin1 ? Acceptable : Invalid;
}

}  // namespace forms
