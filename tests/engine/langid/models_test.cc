// Frequency lists, the character n-gram model and the language model.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/langid/frequency_list.h"
#include "engine/langid/lexicon_trie.h"
#include "engine/langid/language_model.h"
#include "engine/langid/ngram_model.h"

namespace sorim {
namespace {

TEST(FrequencyListTest, ParsesOnlyTwoFieldLinesWithADecimalCount) {
  struct Row {
    std::string text;
    std::vector<FrequencyList::Entry> expected;
  };
  const std::vector<Row> cases = {
      {"word 12", {{"word", 12}}},
      {"word    12\n", {{"word", 12}}},
      {"  word 12  ", {{"word", 12}}},
      {"Word 0.5\n\n\nother 3e2", {{"Word", 0.5}, {"other", 300}}},
      {"word +7", {{"word", 7}}},
      {"word -1.5", {{"word", -1.5}}},
      {"word .5", {{"word", 0.5}}},
      {"word 12\r\nother 3\r\n", {}},  // CR LF: every count ends in CR
      {"word\t12", {}},                  // a tab is not a separator
      {"word 12 extra", {}},
      {"12", {}},
      {"word 12,", {}},
      {"word 0x10", {}},
      {"word inf", {}},
      {"word nan", {}},
      {"word 1e", {}},
      {"word +", {}},
      {"# comment", {}},
      {"", {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(FrequencyList::parse(row.text), row.expected);
  }
}

TEST(NgramModelTest, WorkedExample) {
  NgramModel model(2, 60);
  model.add("ab", 1);
  EXPECT_EQ(model.total(""), 3);
  EXPECT_EQ(model.count("", 'a'), 1);
  EXPECT_EQ(model.count("", '$'), 1);
  EXPECT_EQ(model.total("^"), 1);
  EXPECT_EQ(model.count("a", 'b'), 1);
  EXPECT_EQ(model.count("b", '$'), 1);
  EXPECT_NEAR(model.logProb("a", false), std::log(0.5875), 1e-12);
  EXPECT_NEAR(model.logProb("a", false), -0.53188, 5e-6);
  EXPECT_NEAR(model.logProb("ab", true), -1.59564, 5e-6);
  EXPECT_NEAR(model.logProb("ab", true), 3 * std::log(0.5875), 1e-12);
}

TEST(NgramModelTest, EmptyModelIsUniform) {
  const NgramModel model(4, 60);
  EXPECT_NEAR(model.logProb("abc", false), -3 * std::log(60.0), 1e-12);
  EXPECT_NEAR(model.logProb("ab", true), -3 * std::log(60.0), 1e-12);
  EXPECT_EQ(model.logProb("", false), 0);
  EXPECT_NEAR(model.logProb("", true), -std::log(60.0), 1e-12);
}

TEST(NgramModelTest, UnseenCharactersKeepAPositiveProbability) {
  NgramModel model(4, 60);
  model.add("abc", 3);
  EXPECT_TRUE(std::isfinite(model.logProb("zzz", true)));
  EXPECT_TRUE(std::isfinite(model.logProb("한", true)));
  EXPECT_LT(model.logProb("zzz", true), model.logProb("abc", true));
}

TEST(NgramModelTest, AddingTwiceEqualsAddingDoubleWeight) {
  NgramModel twice(4, 60), once(4, 60);
  twice.add("hello", 1.5);
  twice.add("hello", 1.5);
  once.add("hello", 3);
  for (const char* s : {"h", "hel", "hello", "help", "xyz"}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(twice.logProb(s, false), once.logProb(s, false));
    EXPECT_EQ(twice.logProb(s, true), once.logProb(s, true));
  }
}

TEST(NgramModelTest, ContextsArePlainStrings) {
  NgramModel model(4, 60);
  model.add("ab", 1);
  // At b the contexts are "", "a", "^a" and "^^a"; "a" is shared with any later a.
  EXPECT_EQ(model.count("a", 'b'), 1);
  EXPECT_EQ(model.count("^a", 'b'), 1);
  EXPECT_EQ(model.count("^^a", 'b'), 1);
  EXPECT_EQ(model.total("^^^"), 1);     // the context of a
  EXPECT_EQ(model.total("^^^^"), std::nullopt);  // longer than order - 1
  model.add("ca", 1);
  EXPECT_EQ(model.total("a"), 2);  // after a: b (in ab) and $ (in ca)
}

TEST(NgramModelTest, CopiesAreIndependent) {
  NgramModel original(4, 60);
  original.add("ab", 1);
  NgramModel copy = original;
  copy.add("cd", 5);
  EXPECT_EQ(original.total(""), 3);
  EXPECT_EQ(copy.total(""), 18);
}

// Words of random letters from a fixed seed.
std::vector<std::string> randomWords(size_t count, size_t length, uint32_t seed) {
  std::vector<std::string> words;
  for (size_t i = 0; i < count; ++i) {
    std::string w;
    for (size_t k = 0; k < length; ++k) {
      seed = seed * 1664525u + 1013904223u;
      w += static_cast<char>('a' + (seed >> 16) % 26);
    }
    words.push_back(w);
  }
  return words;
}

// The frozen state tables hold node numbers in 16 bits when they fit and in 32 otherwise; either
// way a walk along the states adds the very terms of the whole-text score.
TEST(NgramModelTest, StateWalksMatchTheWholeTextScoreWithNarrowAndWideStates) {
  for (size_t words : {size_t{50}, size_t{16000}}) {
    SCOPED_TRACE(words);
    NgramModel model(6, 60);
    for (const auto& w : randomWords(words, 8, 7)) model.add(w, 1);
    NgramModel frozen = model;
    frozen.freeze();
    ASSERT_NE(frozen.tables(), nullptr);
    ASSERT_EQ(model.contextCount() > 65536, words > 50);  // both widths are walked
    EXPECT_EQ(frozen.tables()->shortNext.empty(), model.contextCount() > 65536);
    for (const auto& text : randomWords(40, 9, 11)) {
      for (bool final : {false, true}) {
        NgramModel::State state = frozen.startState();
        double sum = 0;
        for (char c : text) {
          const int32_t id = NgramModel::denseId(c);
          sum += frozen.logProbAt(state, id);
          state = frozen.nextState(state, id);
        }
        if (final) sum += frozen.logProbAt(state, NgramModel::kEnd);
        EXPECT_EQ(sum, model.logProb(text, final)) << text;
        EXPECT_EQ(frozen.logProb(text, final), model.logProb(text, final)) << text;
      }
    }
  }
}

// A frozen tree (laid out hottest first) answers as the growable one for every prefix of the
// learned words and for texts it does not hold; its log shares are rounded to float.
TEST(LexiconTrieTest, FrozenTreeAnswersAsTheGrowableOne) {
  LexiconTrie growable;
  std::vector<std::string> words = randomWords(300, 6, 5);
  for (size_t i = 0; i < words.size(); ++i) {
    growable.add(words[i], static_cast<double>(1 + i % 17));
    growable.add(words[i].substr(0, 2 + i % 4), static_cast<double>(i % 3));  // masses of 0 too
  }
  LexiconTrie frozen = growable;
  frozen.freeze();
  ASSERT_NE(frozen.tables(), nullptr);
  words.push_back("zzzzzzzz");
  for (const auto& word : words) {
    for (size_t end = 0; end <= word.size(); ++end) {
      const std::string text = word.substr(0, end);
      SCOPED_TRACE(text);
      EXPECT_EQ(frozen.prefixMass(text), growable.prefixMass(text));
      EXPECT_EQ(frozen.wordMass(text), growable.wordMass(text));
      const uint32_t f = frozen.find(text), g = growable.find(text);
      ASSERT_EQ(f == LexiconTrie::kNoNode, g == LexiconTrie::kNoNode);
      for (bool final : {false, true}) {
        const auto a = frozen.logShare(f, final), b = growable.logShare(g, final);
        ASSERT_EQ(a.has_value(), b.has_value());
        if (a) {
          EXPECT_EQ(*a, static_cast<double>(static_cast<float>(*b)));
        }
      }
    }
  }
}

TEST(LanguageModelTest, WorkedExample) {
  LanguageModel model(2, 0.5);
  model.add("ab", 1);
  EXPECT_NEAR(model.logProb("a", false), std::log(0.79375), 1e-12);
  EXPECT_NEAR(model.logProb("a", false), -0.23099, 5e-6);
  EXPECT_NEAR(model.logProb("ab", true), -0.50851, 5e-6);
  EXPECT_NEAR(model.logProb("a", true), -3.66114, 5e-6);
}

TEST(LanguageModelTest, MassesAndEdgeCases) {
  LanguageModel model(4, 0.5);
  model.add("abc", 2);
  model.add("abd", 3);
  model.add("", 100);  // ignored
  model.add("zero", 0);
  EXPECT_EQ(model.total(), 5);
  EXPECT_EQ(model.prefixMass("ab"), 5);
  EXPECT_EQ(model.wordMass("ab"), std::nullopt);
  EXPECT_EQ(model.wordMass("abd"), 3);
  // The empty string, not final, has no prefix entry: only ln(1 - lambda).
  EXPECT_NEAR(model.logProb("", false), std::log(0.5), 1e-12);
  // The prefix mass of a word is at least its word mass.
  EXPECT_GT(model.logProb("abc", false), model.logProb("abc", true));
  // A word of mass 0 gets no lexicon term: the n-gram share alone.
  EXPECT_NEAR(model.logProb("zero", true), std::log(0.5) + model.ngram().logProb("zero", true),
              1e-12);
  // Weight 0: the n-gram score.
  model.setLexiconWeight(0);
  EXPECT_NEAR(model.logProb("abc", true), model.ngram().logProb("abc", true), 1e-12);
}

TEST(LanguageModelTest, EmptyModelScoresTheUniformBase) {
  const LanguageModel model(4, 0.9);
  EXPECT_NEAR(model.logProb("ab", true), std::log(0.1) - 3 * std::log(60.0), 1e-12);
}

}  // namespace
}  // namespace sorim
