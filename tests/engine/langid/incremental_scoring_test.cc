// The incremental reading of a run over the real word lists against the formulas evaluated from
// scratch: every prefix of every word of the development corpus, and random runs with Shift and
// backspace typed through a session.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "engine/langid/engine.h"
#include "engine/langid/run_analyzer.h"
#include "engine/simulation/simulation.h"
#include "engine/typing/typing_session.h"
#include "tests/engine/langid/reference_scoring.h"

namespace sorim {
namespace {

// One analyzer takes each run key by key, and after every key its reading must equal the one the
// reference works out afresh for that prefix.
TEST(IncrementalScoringTest, EveryPrefixOfTheDevelopmentCorpus) {
  std::ifstream in(SORIM_DEV_CORPUS);
  // A missing corpus skips the test, but missing word lists fail it below, since empty models
  // would make the comparison nearly worthless.
  if (!in) GTEST_SKIP() << "no corpus at " << SORIM_DEV_CORPUS;
  std::stringstream text;
  text << in.rdbuf();
  const auto& c = Engine::classifier();
  ASSERT_GT(c.korean.total(), 0) << "word lists not found";

  // The set drops repeated tokens, so each distinct run is checked once.
  std::set<std::string> runs;
  for (const auto& line : Simulation::lines(text.str()))
    for (const auto& token : Simulation::tokenize(line))
      if (token.keys) runs.insert(*token.keys);
  ASSERT_GT(runs.size(), 1000u);

  RunAnalyzer run;
  size_t checked = 0;
  for (const std::string& keys : runs) {
    // The analyzer is reused, so anything clear() left behind would show up as a mismatch in the
    // next run.
    run.clear();
    for (size_t i = 0; i < keys.size(); ++i) {
      run.push(c, static_cast<unsigned char>(keys[i]));
      const std::string prefix = keys.substr(0, i + 1);
      for (bool final : {false, true}) {
        // The same two priors that the reference session check uses for an English and a Korean
        // start.
        for (double prior : {-1.5, 1.5}) {
          ASSERT_EQ(run.analyze(c, final, prior), reference::analyze(c, prefix, final, prior))
              << prefix << " final " << final << " prior " << prior;
          ++checked;
        }
      }
      // These two scores are for the run as if finished, without a prior, so one check per prefix
      // is enough.
      ASSERT_EQ(run.koreanFinalScore(),
                reference::languageScore(c, Intent::korean, prefix, true, false))
          << prefix;
      ASSERT_EQ(run.englishFinalScore(),
                reference::languageScore(c, Intent::english, prefix, true, false))
          << prefix;
    }
  }
  // Each prefix adds four checks, two values of final times two priors, so this asks for more than
  // 25000 prefixes.
  EXPECT_GT(checked, 100000u);
}

TEST(IncrementalScoringTest, TheBuildsCompiledModelIsUsed) {
  std::string problem;
  const IntentClassifier opened = Engine::openClassifier(Engine::resourcesDirectory(), problem);
  EXPECT_EQ(problem, "");
  EXPECT_GT(opened.korean.total(), 0);
}

TEST(IncrementalScoringTest, RandomRunsWithBackspaceThroughASession) {
  const auto& c = Engine::classifier();
  ASSERT_GT(c.korean.total(), 0) << "word lists not found";
  std::mt19937 rng(5);
  for (int trial = 0; trial < 150; ++trial) {
    // Runs take 1 to 45 steps, with about one in five a backspace. A failed assertion inside the
    // helper only returns from the helper; the wrapper is what ends the loop at the first failing
    // trial.
    ASSERT_NO_FATAL_FAILURE(reference::expectSessionFollowsFormulas(
        c, rng, Intent::english, static_cast<size_t>(1 + trial % 45), 5));
  }
}

}  // namespace
}  // namespace sorim
