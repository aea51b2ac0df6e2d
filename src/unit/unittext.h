#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace unit {

// How text crosses the console, written down once.
//
// Unit text (commands, replies, every field the unit and sweep code read or write, product
// strings, serial numbers) is Latin-1, one char per byte: the byte on the wire is the character's
// code (typed "Lé" goes out as 4C E9) and each reply byte shows as the character with that code.
// The link sends and receives these bytes unchanged.
//
// The window converts at its widgets: it shows unit text with QString::fromLatin1 and takes what
// the operator typed through unitTextFromUtf16. A character without a Latin-1 code is refused
// there, never replaced by another byte: a command holding one is not sent, and the status line
// names the character.
//
// File names and status-line messages are UTF-8. Unit text enters them only through
// utf8FromUnitText, so the list file of a serial number holding the byte E9 is named with "é" in
// UTF-8: the one name the sweep opens and the editor is given.

// Latin-1 unit text as UTF-8.
std::string utf8FromUnitText(std::string_view text);

struct TypedText {
    std::string text;                 // the unit text, when every character has a Latin-1 code
    std::optional<char32_t> refused;  // otherwise the first character that has none
};

// Text typed by the operator (UTF-16, as the window holds it) as unit text.
TypedText unitTextFromUtf16(std::u16string_view typed);

// A character for a message, in UTF-8: the character in quotes and its code ("€" (U+20AC)).
std::string describeCharacter(char32_t c);

}  // namespace unit
