#include "engine/hangul/hangul_composer.h"

#include <gtest/gtest.h>

#include "engine/hangul/dubeolsik.h"
#include "engine/hangul/hangul.h"
#include "text/utf8.h"

namespace sorim {
namespace {

// Units written compactly: S for a syllable, C for a lone consonant, V for a lone vowel.
std::string describe(const std::vector<HangulUnit>& units) {
  std::string out;
  for (const auto& u : units) {
    if (!out.empty()) out += ' ';
    out += u.kind == HangulUnit::Kind::syllable        ? "S"
           : u.kind == HangulUnit::Kind::loneConsonant ? "C"
                                                       : "V";
    out += utf8::encode(u.character);
  }
  return out;
}

TEST(HangulComposerTest, WorkedExample) {
  const HangulComposer composer("dkssudgktpdy");
  EXPECT_EQ(composer.text(), "안녕하세요");
  EXPECT_EQ(describe(composer.committed()), "S안 S녕 S하 S세");
  EXPECT_EQ(describe(composer.units()), "S안 S녕 S하 S세 S요");
}

TEST(HangulComposerTest, Compositions) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"rt", "Cㄱ Cㅅ"},          // consonants never join at a syllable start
      {"rr", "Cㄱ Cㄱ"},
      {"R", "Cㄲ"},
      {"hk", "Vㅘ"},
      {"hkk", "Vㅘ Vㅏ"},
      {"rkR", "S갂"},
      {"rkE", "S가 Cㄸ"},         // ㄸ cannot be a final
      {"rktk", "S가 S사"},
      {"rkTj", "S가 S써"},
      {"ekfr", "S닭"},
      {"ekfrk", "S달 S가"},       // a compound final splits, its second part moves
      {"ekfrr", "S닭 Cㄱ"},
      {"GKS", "S한"},
      {"rk1rk", "S가 S가"},
      {"rk ", "S가"},
      {"ekf", "S달"},
      {"rh", "S고"},
      {"rhk", "S과"},
      {"Q", "Cㅃ"},
      {"Qk", "S빠"},
      {"rhkf", "S괄"},
      {"dml", "S의"},
      {"kk", "Vㅏ Vㅏ"},
      {"rkss", "S간 Cㄴ"},
      {"qkfqk", "S발 S바"},
      {"dhks", "S완"},
  };
  for (const auto& [keys, expected] : cases) {
    SCOPED_TRACE(keys);
    EXPECT_EQ(describe(HangulComposer(keys).units()), expected);
  }
}

TEST(HangulComposerTest, FeedReportsKeysWithoutJamoAndFinishesTheSyllable) {
  HangulComposer composer("rk");
  EXPECT_TRUE(composer.committed().empty());
  EXPECT_EQ(describe(composer.units()), "S가");
  EXPECT_FALSE(composer.feed(' '));
  EXPECT_EQ(describe(composer.committed()), "S가");
  EXPECT_TRUE(composer.feed('r'));
  EXPECT_EQ(composer.text(), "가ㄱ");
}

TEST(HangulComposerTest, EveryModernSyllableRoundTripsThroughItsKeys) {
  int failures = 0;
  for (char32_t s = Hangul::kSyllableBase; s <= Hangul::kSyllableLast; ++s) {
    const std::string text = utf8::encode(s);
    const auto keys = Dubeolsik::keys(text);
    if (!keys || HangulComposer(*keys).text() != text) {
      ADD_FAILURE() << text << " keys " << keys.value_or("none");
      if (++failures > 10) break;
    }
  }
}

}  // namespace
}  // namespace sorim
