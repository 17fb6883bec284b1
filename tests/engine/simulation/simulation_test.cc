// The typing simulation over a tiny classifier.
#include "engine/simulation/simulation.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sorim
