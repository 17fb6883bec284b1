// Unicode character properties and text boundaries the engine needs, answered by ICU.
// Example: isLetterOrNumber(U'한') and isLetterOrNumber(U'٣') are true; removing the last
// grapheme of "안녕" leaves "안".
#pragma once

#include <string>

namespace sorim::unicode {

// The first character of the character's lower-case form, or the character itself when that
// form is empty (simple case mapping: 'A' -> 'a', U+0130 -> 'i').
char32_t lowerFirst(char32_t c);

// An upper-case letter (general category Lu).
bool isUppercase(char32_t c);

// Letter (general category L*) or number (N*): Hangul syllables and digits of any script count.
bool isLetterOrNumber(char32_t c);

// Removes the last user-perceived character (extended grapheme cluster) of UTF-8 text.
// Returns false when the text is empty.
bool removeLastGrapheme(std::string& text);

}  // namespace sorim::unicode
