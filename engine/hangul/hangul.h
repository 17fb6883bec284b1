// Hangul jamo tables in Unicode syllable order and the arithmetic of precomposed syllables.
// Example: syllable(U'ㄷ', U'ㅏ', U'ㄺ') == U'닭'; compoundVowel() maps "ㅗㅏ" to ㅘ.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace sorim::Hangul {

inline constexpr char32_t kSyllableBase = 0xAC00;
inline constexpr char32_t kSyllableLast = 0xD7A3;

// The 19 initials, 21 medials and 28 finals (entry 0 of the finals is a space: no final).
const std::u32string& cho();
const std::u32string& jung();
const std::u32string& jong();

// Two-jamo strings to the compound vowel (7 entries) or compound final (11 entries) they form.
const std::map<std::u32string, char32_t>& compoundVowel();
const std::map<std::u32string, char32_t>& compoundJong();

// Positions in cho(), jung(), jong(); none when the jamo is not there. jongIndex of the space
// is none: it is not a final consonant.
std::optional<int> choIndex(char32_t c);
std::optional<int> jungIndex(char32_t c);
std::optional<int> jongIndex(char32_t c);

// The compound of two jamo, or none.
std::optional<char32_t> combineVowel(char32_t first, char32_t second);
std::optional<char32_t> combineJong(char32_t first, char32_t second);
// The two parts of a compound vowel or final, or none for a simple jamo.
std::optional<std::pair<char32_t, char32_t>> splitVowel(char32_t compound);
std::optional<std::pair<char32_t, char32_t>> splitJong(char32_t compound);

inline bool isSyllable(char32_t c) { return c >= kSyllableBase && c <= kSyllableLast; }

// The precomposed syllable. The initial must be one of cho() and the medial one of jung(); a
// final that is absent, a space or not one of jong() adds nothing.
char32_t syllable(char32_t initial, char32_t medial, std::optional<char32_t> final);

}  // namespace sorim::Hangul
