// The classifier built from the real word lists of the build's resources.
#include <gtest/gtest.h>

#include "engine/langid/engine.h"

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

}  // namespace
}  // namespace sorim
