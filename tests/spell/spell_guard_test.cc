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

// Answers close enough in letters that still say something else are rejected; real spelling and
// spacing fixes, the common ones included, are kept.
TEST(SpellGuardTest, AMeaningChangeIsRejected) {
  using M = SpellGuard::MeaningChange;
  struct Row {
    std::string original, answer;
    M expected;
  };
  const std::vector<Row> rows = {
      // Kept: spelling and spacing.
      {"안녕하세여", "안녕하세요", M::none},
      {"학교안가요", "학교 안 가요", M::none},
      {"않하고 잤어", "안 하고 잤어", M::none},  // 않 → 안 keeps the negation
      {"몇일 뒤에 봐요", "며칠 뒤에 봐요", M::none},
      {"설겆이 했어요", "설거지 했어요", M::none},
      {"얀녕하세요", "안녕하세요", M::none},  // 안 of 안녕 is no negation
      {"희안하네요", "희한하네요", M::none},
      {"가지마세요", "가지 마세요", M::none},
      {"3개 주세요", "3 개 주세요", M::none},
      {"iPhone 샀어여", "iPhone 샀어요", M::none},
      {"카톡 안되요", "카톡 안 돼요", M::none},
      {"없는게 없어여", "없는 게 없어요", M::none},
      // Negations dropped or added.
      {"내일은 학교에 안 가요", "내일은 학교에 가요", M::negation},
      {"못 가요", "가요", M::negation},
      {"가지 마세요", "가세요", M::negation},
      {"시간이 없어요", "시간이 있어요", M::negation},
      {"그게 아니에요", "그게 맞아요", M::negation},
      {"비가 와요", "비가 안 와요", M::negation},
      {"먹지 않았어요", "먹었어요", M::negation},
      {"I do not know 라고 했어", "I do know 라고 했어", M::negation},
      {"don't 라고 써요", "do 라고 써요", M::negation},
      // Numbers.
      {"사과 3개 주세요", "사과 5개 주세요", M::number},
      {"10시에 만나요", "1시에 만나요", M::number},
      // Names and words replaced, English changed.
      {"철수가 왔어요", "영희가 왔어요", M::name},
      {"민수한테 줘", "민호한테 줘", M::name},
      {"Tom 한테 물어봐", "Tim 한테 물어봐", M::name},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.original + " <- " + row.answer);
    EXPECT_EQ(SpellGuard::changedMeaning(row.original, row.answer), row.expected);
  }
}

TEST(SpellGuardTest, ALeadingReasoningBlockIsRemoved) {
  struct Row {
    std::string answer;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"<think>\n사용자가 오타를 냈다.\n</think>\n\n안녕하세요", "\n\n안녕하세요"},
      {"  <thinking>음</thinking>안녕하세요", "안녕하세요"},
      {"<think></think>안녕하세요", "안녕하세요"},
      {"<think>끝나지 않은 생각", std::nullopt},
      {"안녕하세요", "안녕하세요"},
      {"안녕하세요 <think>x</think>", "안녕하세요 <think>x</think>"},  // only a leading one
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer);
    EXPECT_EQ(SpellGuard::withoutReasoning(row.answer), row.expected);
  }
}

}  // namespace
}  // namespace sorim
