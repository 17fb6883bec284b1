/*
 * Finds where a jamo stands in the syllable order, joins and splits compound vowels and finals,
 * and computes precomposed syllables from their parts. Position lookups read arrays fixed at
 * compile time, while compounds go through one Tables object built on first use. Its split arrays
 * are derived from the joining maps, so both directions agree. Nothing changes after construction,
 * and the table accessors return references into that one object.
 */
#include "engine/hangul/hangul.h"

#include <array>
#include <cassert>
#include <cstdlib>

namespace sorim::Hangul {
namespace {

constexpr char32_t kJamoFirst = 0x3131;
constexpr char32_t kJamoLast = 0x3163;
constexpr size_t kJamoCount = kJamoLast - kJamoFirst + 1;

// A jamo's index in these strings is its digit in the sum of syllable(), so moving an entry
// changes the syllables composed from it.
constexpr std::u32string_view kCho = U"ㄱㄲㄴㄷㄸㄹㅁㅂㅃㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎ";
constexpr std::u32string_view kJung = U"ㅏㅐㅑㅒㅓㅔㅕㅖㅗㅘㅙㅚㅛㅜㅝㅞㅟㅠㅡㅢㅣ";
constexpr std::u32string_view kJong = U" ㄱㄲㄳㄴㄵㄶㄷㄹㄺㄻㄼㄽㄾㄿㅀㅁㅂㅄㅅㅆㅇㅈㅊㅋㅌㅍㅎ";

// Positions in a table over the compatibility jamo block; -1 where the jamo is not in it. Built
// at compile time: the composer asks these on every key.
constexpr std::array<int8_t, kJamoCount> positions(std::u32string_view table, size_t from) {
  std::array<int8_t, kJamoCount> at{};
  for (auto& p : at) p = -1;
  // Starting kJong at 0 would subtract kJamoFirst from the space, wrap around and index far
  // outside the array.
  for (size_t i = from; i < table.size(); ++i) at[table[i] - kJamoFirst] = static_cast<int8_t>(i);
  return at;
}
constexpr auto kChoAt = positions(kCho, 0);
constexpr auto kJungAt = positions(kJung, 0);
constexpr auto kJongAt = positions(kJong, 1);  // the space of entry 0 is no final

struct Tables {
  std::u32string cho{kCho};
  std::u32string jung{kJung};
  std::u32string jong{kJong};
  std::map<std::u32string, char32_t> compoundVowel = {
      {U"ㅗㅏ", U'ㅘ'}, {U"ㅗㅐ", U'ㅙ'}, {U"ㅗㅣ", U'ㅚ'}, {U"ㅜㅓ", U'ㅝ'},
      {U"ㅜㅔ", U'ㅞ'}, {U"ㅜㅣ", U'ㅟ'}, {U"ㅡㅣ", U'ㅢ'},
  };
  // ㄲ and ㅆ are finals but not compounds here: ㄱ then ㄱ does not join, and splitJong of ㄲ gives
  // none.
  std::map<std::u32string, char32_t> compoundJong = {
      {U"ㄱㅅ", U'ㄳ'}, {U"ㄴㅈ", U'ㄵ'}, {U"ㄴㅎ", U'ㄶ'}, {U"ㄹㄱ", U'ㄺ'},
      {U"ㄹㅁ", U'ㄻ'}, {U"ㄹㅂ", U'ㄼ'}, {U"ㄹㅅ", U'ㄽ'}, {U"ㄹㅌ", U'ㄾ'},
      {U"ㄹㅍ", U'ㄿ'}, {U"ㄹㅎ", U'ㅀ'}, {U"ㅂㅅ", U'ㅄ'},
  };

  // For compounds: their parts; 0 where the jamo is simple.
  std::array<std::pair<char32_t, char32_t>, kJamoCount> vowelParts{};
  std::array<std::pair<char32_t, char32_t>, kJamoCount> jongParts{};

  Tables() {
    for (const auto& [parts, value] : compoundVowel) {
      auto& slot = vowelParts[value - kJamoFirst];
      // Map keys are unique, so this catches two different pairs that claim the same compound,
      // where the later would overwrite the earlier.
      if (slot.first != 0) std::abort();  // a compound listed twice
      slot = {parts[0], parts[1]};
    }
    for (const auto& [parts, value] : compoundJong) {
      auto& slot = jongParts[value - kJamoFirst];
      if (slot.first != 0) std::abort();
      slot = {parts[0], parts[1]};
    }
  }
};

const Tables& tables() {
  static const Tables instance;
  return instance;
}

bool inBlock(char32_t c) { return c >= kJamoFirst && c <= kJamoLast; }

std::optional<int> indexIn(const std::array<int8_t, kJamoCount>& at, char32_t c) {
  // The range check comes first because the subtraction below is unsigned and would wrap for a
  // character before the block.
  if (!inBlock(c)) return std::nullopt;
  const int i = at[c - kJamoFirst];
  if (i < 0) return std::nullopt;
  return i;
}

}  // namespace

const std::u32string& cho() { return tables().cho; }
const std::u32string& jung() { return tables().jung; }
const std::u32string& jong() { return tables().jong; }
const std::map<std::u32string, char32_t>& compoundVowel() { return tables().compoundVowel; }
const std::map<std::u32string, char32_t>& compoundJong() { return tables().compoundJong; }

std::optional<int> choIndex(char32_t c) { return indexIn(kChoAt, c); }
std::optional<int> jungIndex(char32_t c) { return indexIn(kJungAt, c); }
std::optional<int> jongIndex(char32_t c) { return indexIn(kJongAt, c); }

std::optional<char32_t> combineVowel(char32_t first, char32_t second) {
  const auto& map = tables().compoundVowel;
  // Order counts: ㅗ then ㅏ gives ㅘ, ㅏ then ㅗ gives none.
  auto it = map.find(std::u32string{first, second});
  if (it == map.end()) return std::nullopt;
  return it->second;
}

std::optional<char32_t> combineJong(char32_t first, char32_t second) {
  const auto& map = tables().compoundJong;
  auto it = map.find(std::u32string{first, second});
  if (it == map.end()) return std::nullopt;
  return it->second;
}

std::optional<std::pair<char32_t, char32_t>> splitVowel(char32_t compound) {
  if (!inBlock(compound)) return std::nullopt;
  const auto& parts = tables().vowelParts[compound - kJamoFirst];
  if (parts.first == 0) return std::nullopt;
  return parts;
}

std::optional<std::pair<char32_t, char32_t>> splitJong(char32_t compound) {
  if (!inBlock(compound)) return std::nullopt;
  const auto& parts = tables().jongParts[compound - kJamoFirst];
  if (parts.first == 0) return std::nullopt;
  return parts;
}

char32_t syllable(char32_t initial, char32_t medial, std::optional<char32_t> final) {
  const auto i = choIndex(initial);
  const auto j = jungIndex(medial);
  assert(i && j);
  const int k = final ? jongIndex(*final).value_or(0) : 0;
  // Each initial spans 21 * 28 = 588 syllables and each medial 28. For 닭 the indexes are 3, 0 and
  // 9: 1764 + 0 + 9 = 1773, and 0xAC00 + 1773 is U+B2ED.
  return kSyllableBase + static_cast<char32_t>(588 * i.value_or(0) + 28 * j.value_or(0) + k);
}

}  // namespace sorim::Hangul
