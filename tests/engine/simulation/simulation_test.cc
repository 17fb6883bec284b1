// The typing simulation over a tiny classifier.
#include "engine/simulation/simulation.h"

#include <gtest/gtest.h>

#include "engine/typing/typing_session.h"

namespace sorim {
namespace {

IntentClassifier smallClassifier() {
  return IntentClassifier({{"안녕", 500}, {"사람", 300}, {"를", 50}},
                          {{"hello", 2000}, {"api", 1000}, {"the", 5000}}, {{"를", 100}}, 4);
}

TEST(SimulationTest, Lines) {
  EXPECT_EQ(Simulation::lines("# comment\n\nfirst line\nsecond\n"),
            (std::vector<std::string>{"first line", "second"}));
}

TEST(SimulationTest, Tokenize) {
  using Token = Simulation::Token;
  EXPECT_TRUE(Simulation::tokenize("").empty());
  EXPECT_EQ(Simulation::tokenize("안녕 hello"),
            (std::vector<Token>{{"안녕", "dkssud"}, {" ", std::nullopt}, {"hello", "hello"}}));
  EXPECT_EQ(Simulation::tokenize("안녕, "),
            (std::vector<Token>{{"안녕", "dkssud"}, {",", std::nullopt}, {" ", std::nullopt}}));
  EXPECT_EQ(Simulation::tokenize("API를 3월"),
            (std::vector<Token>{{"API를", "APIfmf"}, {" ", std::nullopt}, {"3", std::nullopt},
                                {"월", "dnjf"}}));
  // A user-perceived character is taken whole: e with a combining accent is one separator,
  // never the letter e and a stray mark; decomposed Hangul has no keys of its own.
  EXPECT_EQ(Simulation::tokenize("cafe\u0301 ok"),
            (std::vector<Token>{{"caf", "caf"}, {"e\u0301", std::nullopt}, {" ", std::nullopt},
                                {"ok", "ok"}}));
  EXPECT_EQ(Simulation::tokenize("\u1112\u1161\u11ABx"),
            (std::vector<Token>{{"\u1112\u1161\u11AB", std::nullopt}, {"x", "x"}}));
}

TEST(SimulationTest, RunsALine) {
  const auto one = Simulation::run("안녕", smallClassifier());
  EXPECT_EQ(one.got, "안녕");  // no trailing space
  EXPECT_TRUE(one.wrongWords.empty());
  EXPECT_EQ(one.wordCount, 1);

  const auto mixed = Simulation::run("hello 안녕, API를", smallClassifier());
  EXPECT_EQ(mixed.got, "hello 안녕, API를");
  EXPECT_EQ(mixed.wordCount, 3);
}

TEST(SimulationTest, CompareWordByWordOrWholeLines) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(Simulation::compare("a b c", "a x c"), (Pairs{{"b", "x"}}));
  EXPECT_EQ(Simulation::compare("a b", "a b"), Pairs{});
  // Different numbers of pieces: the whole intended line against the whole committed line.
  EXPECT_EQ(Simulation::compare("a b c", "a bc"), (Pairs{{"a b c", "a bc"}}));
  EXPECT_EQ(Simulation::compare("a b", "a b "), (Pairs{{"a b", "a b "}}));
}

TEST(SimulationTest, OneChangeOfReadingIsNoFlicker) {
  // While hello is typed its reading goes from Korean to English once.
  TypingSession session(smallClassifier(), Intent::korean);
  std::vector<std::string> readings;
  for (char key : std::string("hello")) {
    session.type(static_cast<unsigned char>(key));
    if (readings.empty() || readings.back() != session.signature())
      readings.push_back(session.signature());
  }
  ASSERT_EQ(readings, (std::vector<std::string>{"korean", "english"}));
  const auto line = Simulation::run("hello", smallClassifier());
  EXPECT_TRUE(line.flickered.empty());
  EXPECT_EQ(line.got, "hello");
}

TEST(SimulationTest, WrongWordsPairUpOrCompareWholeLines) {
  // ㅗ디ㅣㅐ typed as Hangul keys comes out as hello: one wrong word.
  const auto wrong = Simulation::run("안녕 ㅗ디ㅣㅐ", smallClassifier());
  EXPECT_EQ(wrong.wrongWords,
            (std::vector<std::pair<std::string, std::string>>{{"ㅗ디ㅣㅐ", "hello"}}));
  // Two spaces in a row make an empty word on each side, so the counts still match.
  const auto spaces = Simulation::run("안녕  안녕", smallClassifier());
  EXPECT_EQ(spaces.wordCount, 3);
  EXPECT_TRUE(spaces.wrongWords.empty()) << spaces.got;
}

TEST(SimulationTest, CodeProtectionTypesThroughTheSentenceBuffer) {
  // A dotted name keeps its keys only where code protection runs, as in the input method.
  const std::string line = "dkssud.com를 안녕";
  EXPECT_EQ(Simulation::run(line, smallClassifier(), true).got, line);
  EXPECT_NE(Simulation::run(line, smallClassifier()).got, line);
  const auto protectedLine = Simulation::run("안녕, hello", smallClassifier(), true);
  EXPECT_EQ(protectedLine.got, "안녕, hello");
  EXPECT_TRUE(protectedLine.wrongWords.empty());
}

}  // namespace
}  // namespace sorim
