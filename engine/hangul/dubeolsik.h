// The 2-set (Dubeolsik) Korean layout on a US keyboard: which jamo each key types, which Shift
// presses matter, and the keys that type a given Hangul word.
// Example: keys("한국") == "gksrnr", jamo('Q') == U'ㅃ', normalizeKey('A') == 'a'.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sorim::Dubeolsik {

// The 33 keys of the layout (a-z and Q W E R T O P) with their jamo, in declaration order.
const std::vector<std::pair<char32_t, char32_t>>& keyToJamo();
// The exact inverse of keyToJamo().
const std::unordered_map<char32_t, char32_t>& jamoToKey();

// One of the 33 keys of the layout: a-z and Q W E R T O P.
bool isLayoutKey(char32_t key);

// The jamo a key types: a layout key directly, any other upper-case letter (Unicode Lu) as the
// first character of its lower-case form (A types ㅁ, so does U+212A KELVIN SIGN as k types ㅏ),
// anything else none.
std::optional<char32_t> jamo(char32_t key);

// The key as Korean key strings store it: the 33 layout keys unchanged, anything else the first
// character of its lower-case form.
char32_t normalizeKey(char32_t key);

// normalizeKey applied to every character of a UTF-8 key string (the "Korean key form").
std::string normalizeKeys(std::string_view keys);

// The keys that type one jamo, compound vowels and finals as their two parts (ㅘ -> "hk").
std::optional<std::string> keysForJamo(char32_t jamo);

// The keys that type a word of precomposed syllables and compatibility jamo; none when any
// character is something else or is made of more than one code point. The empty word gives "".
std::optional<std::string> keys(std::string_view word);

}  // namespace sorim::Dubeolsik
