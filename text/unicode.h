// Unicode character properties and text boundaries, answered by ICU.
// Example: isLetterOrNumber(U'한') and isLetterOrNumber(U'٣') are true; removing the last
// grapheme of "안녕" leaves "안"; graphemes("e\u0301x") == {"e\u0301", "x"};
// trimWhitespace("\u3000 키\n") == "키".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorim::unicode {

// The first character of the character's lower-case form, or the character itself when that
// form is empty (simple case mapping: 'A' -> 'a', U+0130 -> 'i', U+212A KELVIN SIGN -> 'k').
char32_t lowerFirst(char32_t c);

// An upper-case letter (general category Lu).
bool isUppercase(char32_t c);

// White space as Unicode's White_Space property has it (spaces, tabs, line breaks, U+3000).
bool isWhitespace(char32_t c);

// Letter (general category L*) or number (N*): Hangul syllables and digits of any script count.
bool isLetterOrNumber(char32_t c);

// The user-perceived characters (extended grapheme clusters) of UTF-8 text, in order, as views
// into it; together they cover every byte. An invalid byte counts as a character of its own.
std::vector<std::string_view> graphemes(std::string_view text);

// Removes the last user-perceived character (extended grapheme cluster) of UTF-8 text and
// leaves every byte before it as it was, invalid bytes included. Returns false when the text is
// empty.
bool removeLastGrapheme(std::string& text);

// Whether two UTF-8 texts are canonically equivalent (equal once both are in NFC), such as a
// decomposed "안녕" and the precomposed one. Text that is not valid UTF-8 equals only itself.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// The UTF-8 text in Normalization Form C. Invalid bytes are replaced with U+FFFD.
std::string nfc(std::string_view text);

// Trims whitespace and line breaks (general category Z, U+0009..U+000D, U+0085) from both ends
// of UTF-8 text. Invalid bytes are replaced with U+FFFD.
std::string trimWhitespace(std::string_view text);

}  // namespace sorim::unicode
