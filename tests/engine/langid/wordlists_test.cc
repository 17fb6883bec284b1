// The classifier built from the real word lists of the build's resources.
#include <gtest/gtest.h>

#include "engine/langid/engine.h"
#include "engine/simulation/simulation.h"

namespace sorim {
namespace {

std::string reading(const Analysis& a) {
  std::string out;
  for (const auto& s : a.segments) {
    if (!out.empty()) out += '|';
    out += s.text();
  }
  return out;
}

TEST(WordListsTest, ReadsTypicalWords) {
  const auto& c = Engine::classifier();
  ASSERT_GT(c.korean.total(), 0) << "word lists not found in " << Engine::resourcesDirectory();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dkssud", "안녕"}, {"hello", "hello"}, {"APIfmf", "API|를"}, {"gksrnr", "한국"},
  };
  for (const auto& [keys, expected] : cases) {
    SCOPED_TRACE(keys);
    EXPECT_EQ(reading(c.analyze(keys, true, 0)), expected);
  }
}

TEST(WordListsTest, SimulationCountsReturnsToAnEarlierReadingAsFlicker) {
  // While 쏘면 is typed its reading changes and comes back to one shown before. Which words
  // flicker depends on the lists: pick another one when the lists change.
  const auto flickering = Simulation::run("쏘면", Engine::classifier());
  EXPECT_EQ(flickering.flickered, std::vector<std::string>{"쏘면"});
  EXPECT_EQ(flickering.got, "쏘면");
  const auto steady = Simulation::run("안녕하세요", Engine::classifier());
  EXPECT_TRUE(steady.flickered.empty());
}

}  // namespace
}  // namespace sorim
