#include "spell/spell_guard.h"

#include <gtest/gtest.h>

namespace sorim {
namespace {

TEST(SpellGuardTest, NeedsCorrectionOnlyForHangulSyllables) {
  EXPECT_FALSE(SpellGuard::needsCorrection("hello world"));
  EXPECT_FALSE(SpellGuard::needsCorrection("ㅋㅋㅋ"));
  EXPECT_FALSE(SpellGuard::needsCorrection(""));
  EXPECT_TRUE(SpellGuard::needsCorrection("abc 가 def"));
}

TEST(SpellGuardTest, Accept) {
  struct Row {
    std::string original, answer;
    std::optional<std::string> expected;
  };
  const std::vector<Row> cases = {
      // Spacing is free.
      {"아버지가방에들어가신다", "아버지가 방에 들어가신다", "아버지가 방에 들어가신다"},
      // Markers and the newline go; the user's own surrounding whitespace stays.
      {"  안녕하세여 ", "<text>안녕하세요</text>\n", "  안녕하세요 "},
      // Quotes around an answer to an unquoted text are removed, kept for a quoted one.
      {"안녕하세여", "\"안녕하세요\"", "안녕하세요"},
      {"\"안녕하세여\"", "\"안녕하세요\"", "\"안녕하세요\""},
      {"안녕하세여", "“안녕하세요”", "안녕하세요"},
      {"안녕하세여", "\"“'안녕하세요'”\"", "안녕하세요"},  // nested pairs, in table order
      {"안녕", "“\"안녕\"”", std::nullopt},  // a straight pair inside a curly one stays
      {"가", "\"", "\""},  // one quote is not stripped; one substitution is allowed
      {"안녕하세요", "안녕하세요.", std::nullopt},    // an added period
      {"안녕하하세요", "안녕하세요", "안녕하세요"},  // one character fewer, distance 1
      {"가나다라마", "가바사아마", std::nullopt},    // 5 characters, 3 edits: allowance 2
      {"가나다라마바사아자차", "가나다라마타파하자차", "가나다라마타파하자차"},  // 10, 3 edits
      {"안녕", "   \n", std::nullopt},
      {"안녕", "<text></text>", std::nullopt},
      // Markers go in one pass each: what comes together where one went is kept, then judged.
      {"안녕", "<te<text>xt>안녕", std::nullopt},
      {"안녕", "<text><text>안녕</text>", "안녕"},
      {"   ", "안녕", std::nullopt},
      {"안녕하세요", "안녕", std::nullopt},  // drops two or more
      // Canonical equivalence: a decomposed answer equals the precomposed original.
      {"한국", "\u1112\u1161\u11AB\u1100\u116E\u11A8", "\u1112\u1161\u11AB\u1100\u116E\u11A8"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.original + " <- " + row.answer);
    EXPECT_EQ(SpellGuard::accept(row.original, row.answer), row.expected);
  }
}

TEST(SpellGuardTest, AnAnswerFarLongerThanTheTextIsRejectedAtOnce) {
  std::string markers;
  for (int i = 0; i < 100000; ++i) markers += "<text>";
  EXPECT_EQ(SpellGuard::accept("안녕", markers + "안녕"), std::nullopt);
  EXPECT_EQ(SpellGuard::accept("안녕", std::string(4000, ' ') + "안녕"), std::nullopt);
}

TEST(SpellGuardTest, Distance) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SpellGuard::distance({}, V{"a", "b"}), 2);
  EXPECT_EQ(SpellGuard::distance(V{"a", "b"}, {}), 2);
  EXPECT_EQ(SpellGuard::distance(V{"k", "i", "t"}, V{"s", "i", "t", "s"}), 2);
}

TEST(SpellGuardTest, ProtectedWords) {
  const std::vector<std::string> words = {"없는말", "카카오톡"};
  EXPECT_EQ(SpellGuard::removedProtectedWord("카카오톡 보내", "카카오 톡 보내", words), "카카오톡");
  EXPECT_EQ(SpellGuard::removedProtectedWord("카카오톡 보내", "카카오톡 보내", words),
            std::nullopt);
  // A word the user's text does not hold never rejects, even when the answer adds it.
  EXPECT_EQ(SpellGuard::removedProtectedWord("보내", "없는말 보내", words), std::nullopt);
}

}  // namespace
}  // namespace sorim
