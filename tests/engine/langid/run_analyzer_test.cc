// The incremental reading of a run against the formulas evaluated from scratch, over tiny models
// of different orders: every prefix of random runs, with backspaces, final and unfinished.
#include "engine/langid/run_analyzer.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/typing/typing_session.h"
#include "tests/engine/langid/reference_scoring.h"

namespace sorim {
namespace {

LanguageModel model(int order, double weight, std::initializer_list<const char*> words) {
  LanguageModel m(order, weight);
  double count = 3;
  for (const char* w : words) m.add(w, count *= 1.7);
  return m;
}

std::vector<IntentClassifier> classifiers() {
  std::vector<IntentClassifier> out;
  out.emplace_back(model(4, 0.5, {"dkssud", "gksrnr", "fmf", "tkfka", "dkssudgktpdy", "Qkfl"}),
                   model(4, 0.5, {"api", "hello", "the", "pc", "computer", "world"}),
                   model(4, 0.9, {"fmf", "dptj", "dms", "sms"}));
  out.emplace_back(model(2, 0.5, {"dkssud", "rk", "sk"}), model(3, 0.5, {"api", "ab", "hello"}),
                   model(5, 0.9, {"fmf", "dl"}));
  out.emplace_back(LanguageModel(4, 0.5), LanguageModel(4, 0.5), LanguageModel(4, 0.9));
  IntentClassifier wide = out.front();
  wide.minSegmentKeys = 1;
  wide.threshold = 1;
  out.push_back(wide);
  // Each with the plain scores too (the additions of our own off).
  for (size_t i = 0, n = out.size(); i < n; ++i) {
    IntentClassifier plain = out[i];
    plain.additions = IntentClassifier::Additions::none();
    out.push_back(plain);
  }
  return out;
}

TEST(RunAnalyzerTest, EveryPrefixMatchesTheFormulas) {
  std::mt19937 rng(7);
  for (const auto& c : classifiers()) {
    RunAnalyzer run;
    for (int trial = 0; trial < 200; ++trial) {
      const std::string keys = reference::randomKeys(rng, 1 + trial % 23);
      run.clear();
      for (size_t i = 0; i < keys.size(); ++i) {
        run.push(c, static_cast<unsigned char>(keys[i]));
        const std::string prefix = keys.substr(0, i + 1);
        SCOPED_TRACE(prefix);
        for (bool final : {false, true}) {
          for (double prior : {-1.5, 0.0, 1.5}) {
            ASSERT_EQ(run.analyze(c, final, prior), reference::analyze(c, prefix, final, prior))
                << final << " " << prior;
          }
        }
        ASSERT_EQ(run.koreanFinalScore(),
                  reference::languageScore(c, Intent::korean, prefix, true, false));
        ASSERT_EQ(run.englishFinalScore(),
                  reference::languageScore(c, Intent::english, prefix, true, false));
      }
    }
  }
}

// Runs far longer than a word: the right parts that start early are completed from prefix sums
// rather than summed key by key, and still read as the formulas do, splits far into the run
// included.
TEST(RunAnalyzerTest, LongRunsReadAsTheFormulas) {
  std::mt19937 rng(13);
  const auto all = classifiers();
  std::vector<std::string> runs;
  for (size_t length : {129, 260}) runs.push_back(reference::randomKeys(rng, length));
  std::string korean;
  for (int i = 0; i < 40; ++i) korean += "dkssud";
  runs.push_back(korean + "hello");                  // Korean, then English at key 240
  runs.push_back("hello" + korean);                  // English, then Korean
  runs.push_back(korean.substr(0, 150) + "APIfmf");  // a split just past the start
  runs.push_back("dkssudgksrnr");                    // two Korean words without the space
  runs.push_back("rksk");
  for (const auto& c : all) {
    RunAnalyzer run;
    for (const auto& keys : runs) {
      SCOPED_TRACE(keys);
      run.assign(c, keys);
      for (bool final : {false, true}) {
        for (double prior : {-1.5, 0.0, 1.5}) {
          ASSERT_EQ(run.analyze(c, final, prior), reference::analyze(c, keys, final, prior))
              << final << " " << prior;
        }
      }
    }
  }
  // The first classifier reads the Korean run with its English word as two parts.
  const IntentClassifier& c = all.front();
  RunAnalyzer run;
  run.assign(c, runs[2]);
  const Analysis analysis = run.analyze(c, true, 0);
  ASSERT_EQ(analysis.segments.size(), 2u);
  EXPECT_EQ(analysis.segments[1], Segment(Intent::english, "hello"));
}

TEST(RunAnalyzerTest, NonLettersHaveNoReading) {
  const auto c = classifiers().front();
  RunAnalyzer run;
  for (char32_t key : {U'd', U'k', U'1', U's'}) run.push(c, key);
  EXPECT_EQ(run.analyze(c, true, 0), Analysis{});
  EXPECT_FALSE(run.scored());
  run.assign(c, "dk한");
  EXPECT_EQ(run.keys(), "dk한");
  EXPECT_EQ(run.analyze(c, false, 0), Analysis{});
  run.assign(c, "dkssud");
  EXPECT_EQ(run.analyze(c, true, 0), reference::analyze(c, "dkssud", true, 0));
}

// A session under random keys and backspaces shows what the formulas give for its keys: the last
// confident reading, and at the end the finished reading.
TEST(RunAnalyzerTest, SessionFollowsEditsExactly) {
  std::mt19937 rng(11);
  const auto all = classifiers();
  for (const auto& c : all) {
    for (int trial = 0; trial < 60; ++trial) {
      ASSERT_NO_FATAL_FAILURE(reference::expectSessionFollowsFormulas(
          c, rng, Intent::korean, static_cast<size_t>(1 + trial % 37), 4));
    }
  }
}

TEST(NgramModelReferenceTest, LogProbSumsEachPosition) {
  std::mt19937 rng(3);
  for (int order : {1, 2, 4}) {
    NgramModel model(order, 60);
    for (int i = 0; i < 40; ++i) model.add(reference::randomKeys(rng, 1 + i % 7), 1 + i % 3);
    NgramModel frozen = model;
    frozen.freeze();
    for (int i = 0; i < 50; ++i) {
      const std::string text = reference::randomKeys(rng, static_cast<size_t>(i % 9));
      SCOPED_TRACE(text);
      for (bool final : {false, true}) {
        const double expected = reference::ngramLogProb(model, text, final);
        EXPECT_EQ(model.logProb(text, final), expected);
        EXPECT_EQ(frozen.logProb(text, final), expected);
      }
    }
    EXPECT_EQ(frozen.contextCount(), model.contextCount());
    // Learning after freezing goes on from the same counts.
    model.add("abc", 2);
    frozen.add("abc", 2);
    EXPECT_EQ(frozen.logProb("abcd", true), model.logProb("abcd", true));
  }
}

}  // namespace
}  // namespace sorim
