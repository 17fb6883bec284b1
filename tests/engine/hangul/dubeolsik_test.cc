#include "engine/hangul/dubeolsik.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/hangul/hangul.h"
#include "text/utf8.h"

namespace sorim {
namespace {

std::string str(std::optional<char32_t> c) { return c ? utf8::encode(*c) : "none"; }

TEST(DubeolsikTest, TablesCoverExactlyTheComposableJamo) {
  ASSERT_EQ(Dubeolsik::keyToJamo().size(), 33u);
  ASSERT_EQ(Dubeolsik::jamoToKey().size(), 33u);
  std::set<char32_t> consonants, vowels;
  for (const auto& [key, jamo] : Dubeolsik::keyToJamo()) {
    (Hangul::jungIndex(jamo) ? vowels : consonants).insert(jamo);
    EXPECT_EQ(Dubeolsik::jamoToKey().at(jamo), key);
  }
  EXPECT_EQ(consonants, std::set<char32_t>(Hangul::cho().begin(), Hangul::cho().end()));
  for (const auto& [parts, vowel] : Hangul::compoundVowel()) vowels.insert(vowel);
  EXPECT_EQ(vowels, std::set<char32_t>(Hangul::jung().begin(), Hangul::jung().end()));
  EXPECT_EQ(Hangul::jong().size(), 28u);
}

TEST(DubeolsikTest, JamoForKey) {
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {'q', "ㅂ"}, {'Q', "ㅃ"}, {'A', "ㅁ"}, {'O', "ㅒ"}, {'L', "ㅣ"},
      {'1', "none"}, {' ', "none"}, {U'ü', "none"}, {U'ㄱ', "none"},
      // Any upper-case letter types the jamo of its lower-case form.
      {U'\u212A', "ㅏ"},  // KELVIN SIGN lower-cases to k
      {U'\u0130', "ㅑ"},  // I with dot above lower-cases to i
      {U'Ü', "none"},      // ü is no key
      {U'\u017F', "none"},  // long s is lower case already
  };
  for (const auto& [key, expected] : cases) {
    SCOPED_TRACE(utf8::encode(key));
    EXPECT_EQ(str(Dubeolsik::jamo(key)), expected);
  }
}

TEST(DubeolsikTest, NormalizeKeyKeepsOnlyMeaningfulShift) {
  const std::vector<std::pair<char32_t, char32_t>> cases = {
      {'A', 'a'}, {'L', 'l'}, {'Q', 'Q'}, {'O', 'O'}, {'q', 'q'}, {'1', '1'}, {U'Ä', U'ä'},
  };
  for (const auto& [key, expected] : cases) {
    SCOPED_TRACE(utf8::encode(key));
    EXPECT_EQ(Dubeolsik::normalizeKey(key), expected);
  }
  EXPECT_EQ(Dubeolsik::normalizeKeys("gKsQkPARIS"), "gksQkPaRis");
}

TEST(DubeolsikTest, KeysForWords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},          {"가", "rk"},      {"각", "rkr"},     {"깎", "RkR"},
      {"얘", "dO"},      {"ㅘ", "hk"},      {"ㄳ", "rt"},      {"ㅀ", "fg"},
      {"ㅢ", "ml"},      {"한국", "gksrnr"}, {"빠", "Qk"},      {"닭", "ekfr"},
      {"왜", "dho"},     {"ㅋㅋ", "zz"},    {"hello", "none"}, {"가a", "none"},
      {"1", "none"},     {"가 나", "none"},
      {"\u1100\u1161", "none"},  // conjoining initial + vowel: one character of two scalars
      {"e\u0301", "none"},       // a letter with a combining accent
      {"\xff", "none"},          // not UTF-8
  };
  for (const auto& [word, expected] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(Dubeolsik::keys(word).value_or("none"), expected);
  }
}

TEST(HangulTest, SyllableArithmetic) {
  struct Row {
    char32_t cho, jung;
    std::optional<char32_t> jong;
    char32_t expected;
  };
  const std::vector<Row> cases = {
      {U'ㄱ', U'ㅏ', std::nullopt, 0xAC00},
      {U'ㅎ', U'ㅣ', U'ㅎ', 0xD7A3},
      {U'ㄱ', U'ㅏ', U' ', U'가'},
      {U'ㄷ', U'ㅏ', U'ㄺ', U'닭'},
      {U'ㄱ', U'ㅏ', U'ㄸ', U'가'},  // ㄸ cannot end a syllable: dropped
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(utf8::encode(row.expected));
    EXPECT_EQ(Hangul::syllable(row.cho, row.jung, row.jong), row.expected);
  }
}

}  // namespace
}  // namespace sorim
