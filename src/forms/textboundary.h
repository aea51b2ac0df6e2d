#pragma once

#include <QString>
#include <QValidator>
#include <string>
#include <string_view>

namespace forms {

// The widgets' side of the console's text contract (unit/unittext.h): unit text is shown one
// character per byte, typed text is taken only when every character has a Latin-1 code, and file
// names and messages are UTF-8.

QString fromUnitText(std::string_view text);
// For fields that can hold only Latin-1 characters (their validator sees to it).
std::string toUnitText(const QString& text);
QString fromUtf8(const std::string& text);

// Refuses any edit that would put a character without a Latin-1 code into a field, so a field's
// text always converts to unit text exactly.
class Latin1Validator : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

}  // namespace forms
