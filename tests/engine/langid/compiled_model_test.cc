// The compiled model file: a written model loads back to the same scores, and a missing, stale,
// truncated or damaged file is refused with a reason; damaged tables never cause a bad access.
#include "engine/langid/compiled_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "tests/engine/langid/reference_scoring.h"

namespace sorim {
namespace {

// The words are given as Hangul, but the Korean models are queried by the keys that type them: 안녕
// is looked up as "dkssud".
IntentClassifier sample() {
  return IntentClassifier({{"안녕", 500}, {"를", 50}, {"사람", 300}, {"한국", 40}, {"ㅋㅋ", 9}},
                          {{"api", 1000}, {"pc", 800}, {"hello", 2000}, {"the", 5000}},
                          {{"를", 100}, {"에서", 80}}, 4);
}

class CompiledModelTest : public ::testing::Test {
 protected:
  // Runs before each test and leaves the same intact model twice, as a file for load() and as
  // bytes_ for the tests that damage a copy. The test name in the path keeps tests that run side
  // by side out of each other's directory.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("sorim-compiled-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "model.bin";
    // A failed encode leaves no bytes to dereference, so the assertion must come before the move;
    // a fatal failure here also keeps the test body from running.
    auto encoded = CompiledModel::encode(original_, kDigest);
    ASSERT_TRUE(encoded.bytes) << encoded.problem;
    bytes_ = std::move(*encoded.bytes);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // test loads it.
    std::ofstream(file_, std::ios::binary) << bytes_;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static constexpr uint64_t kDigest = 0x1234;
  IntentClassifier original_ = sample();
  std::filesystem::path dir_, file_;
  std::string bytes_;
};

TEST_F(CompiledModelTest, LoadsBackTheSameModels) {
  auto loaded = CompiledModel::load(file_, kDigest);
  ASSERT_TRUE(loaded.classifier) << loaded.problem;
  const IntentClassifier& c = *loaded.classifier;
  // The fixed seed repeats the same runs every time, so a failure can be reproduced.
  std::mt19937 rng(1);
  for (int i = 0; i < 300; ++i) {
    const std::string keys = reference::randomKeys(rng, 1 + i % 14);
    SCOPED_TRACE(keys);
    for (bool final : {false, true}) {
      // Scores are compared exactly, with no tolerance: loading must not round a count or a
      // weight.
      EXPECT_EQ(c.analyze(keys, final, 1.5), original_.analyze(keys, final, 1.5));
      // The last argument scores the keys as following English, which brings the suffix model into
      // the Korean score.
      for (Intent language : {Intent::korean, Intent::english})
        EXPECT_EQ(c.languageScore(language, keys, final, true),
                  original_.languageScore(language, keys, final, true));
    }
  }
  EXPECT_EQ(c.korean.wordMass("dkssud"), 500);
  EXPECT_EQ(c.english.prefixMass("th"), 5000);
  // 를 100 plus 에서 80.
  EXPECT_EQ(c.koreanSuffix.total(), 180);
  EXPECT_EQ(c.korean.ngram().count("^", 'd'), original_.korean.ngram().count("^", 'd'));
  EXPECT_EQ(c.english.lexiconWeight(), 0.5);
  EXPECT_EQ(c.koreanSuffix.lexiconWeight(), 0.9);
  // A loaded model can still learn.
  IntentClassifier copy = c;
  // Learning goes into the copy alone: afterwards c must still have no entry for the word, which
  // is nullopt and not a mass of 0.
  copy.english.add("zebra", 3);
  EXPECT_EQ(copy.english.wordMass("zebra"), 3);
  EXPECT_EQ(c.english.wordMass("zebra"), std::nullopt);
}

TEST_F(CompiledModelTest, RefusesUnusableFilesWithAReason) {
  struct Row {
    std::string name;
    std::string bytes;
    uint64_t digest;
    std::string reason;
  };
  std::string flipped = bytes_;
  // XOR with a nonzero mask is certain to change the byte, so this row can't turn out undamaged by
  // chance.
  flipped[flipped.size() / 2] ^= 0x10;
  std::string header = bytes_;
  header[40] ^= 1;
  std::string longer = bytes_ + "x";
  // The reasons also pin the order of the checks: the ten bytes of "text" are refused for their
  // length, while 4096 foreign bytes are long enough to be refused for their content.
  const std::vector<Row> rows = {
      {"stale", bytes_, kDigest + 1, "stale"},
      {"empty", "", kDigest, "empty"},
      {"truncated", bytes_.substr(0, bytes_.size() - 1), kDigest, "truncated"},
      {"header only", bytes_.substr(0, 100), kDigest, "truncated"},
      {"table damaged", flipped, kDigest, "damaged"},
      {"header damaged", header, kDigest, "damaged"},
      {"longer", longer, kDigest, "longer"},
      {"text", "ko 1\nen 2\n", kDigest, "truncated"},
      {"other file", std::string(4096, 'x'), kDigest, "not a compiled model"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto loaded = CompiledModel::fromBytes(row.bytes, row.digest);
    EXPECT_FALSE(loaded.classifier);
    EXPECT_NE(loaded.problem.find(row.reason), std::string::npos) << loaded.problem;
  }
  const auto missing = CompiledModel::load(dir_ / "none.bin", kDigest);
  EXPECT_FALSE(missing.classifier);
  EXPECT_NE(missing.problem.find("cannot be read"), std::string::npos) << missing.problem;
}

// From a file: damage to the header is refused at start-up; damage inside the tables only by the
// full check, which reads every byte (start-up leaves it to the build).
TEST_F(CompiledModelTest, LoadChecksTheTablesOnlyWhenAskedTo) {
  struct Row {
    std::string name;
    size_t at;
    CompiledModel::Checks checks;
    bool usable;
  };
  const std::vector<Row> rows = {
      {"header, start-up", 40, CompiledModel::Checks::header, false},
      {"header, full", 40, CompiledModel::Checks::all, false},
      {"table, full", bytes_.size() / 2, CompiledModel::Checks::all, false},
      {"table, start-up", bytes_.size() / 2, CompiledModel::Checks::header, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string damaged = bytes_;
    damaged[row.at] ^= 0x10;
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << damaged;
    const auto loaded = CompiledModel::load(file_, kDigest, row.checks);
    EXPECT_EQ(loaded.classifier.has_value(), row.usable) << loaded.problem;
    if (!row.usable) {
      EXPECT_NE(loaded.problem.find("damaged"), std::string::npos) << loaded.problem;
    }
  }
  std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes_;
  EXPECT_TRUE(CompiledModel::load(file_, kDigest, CompiledModel::Checks::all).classifier);
}

// Damage anywhere, checksums trusted: the loader either refuses the file or gives a classifier
// that scores without a bad access (the sanitizer build checks the latter).
TEST_F(CompiledModelTest, DamagedTablesNeverCrash) {
  std::mt19937 rng(9);
  int usable = 0;
  for (int trial = 0; trial < 400; ++trial) {
    std::string bytes = bytes_;
    // Between 1 and 16 bytes are overwritten. A random byte can equal the old one, so a trial may
    // leave the model intact.
    const int flips = 1 + trial % 16;
    for (int f = 0; f < flips; ++f) {
      const size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(rng);
      bytes[at] = static_cast<char>(rng());
    }
    // Trials 0, 7, 14 and so on are also cut to a random length, anything from empty to full size.
    if (trial % 7 == 0) bytes.resize(std::uniform_int_distribution<size_t>(0, bytes.size())(rng));
    // Both modes get the same bytes. Checks::all seldom lets damage through, so layoutOnly is what
    // brings damaged tables as far as scoring.
    for (auto checks : {CompiledModel::Checks::all, CompiledModel::Checks::layoutOnly}) {
      const auto loaded = CompiledModel::fromBytes(bytes, kDigest, checks);
      if (!loaded.classifier) {
        EXPECT_FALSE(loaded.problem.empty());
        continue;
      }
      ++usable;
      const IntentClassifier& c = *loaded.classifier;
      // Run lengths 1, 4, 7, 10 and 13, alternating finished and unfinished; the results are
      // dropped because only the memory accesses matter.
      for (int i = 0; i < 5; ++i) {
        const std::string keys = reference::randomKeys(rng, 1 + i * 3);
        (void)c.analyze(keys, i % 2 == 0, 0);
        (void)c.korean.prefixMass(keys);
        (void)c.english.ngram().total(keys.substr(0, 2));
      }
    }
  }
  // Without this the test would also pass if every file were refused and nothing scored.
  EXPECT_GT(usable, 0);  // some damage passes the layout checks and is scored
}

}  // namespace
}  // namespace sorim
