// The intent classifier and the segmentation of mixed runs, over tiny hand-built models.
#include "engine/langid/intent_classifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace sorim {
namespace {

// The tests below are of the plain scores: the additions of our own are off (their own tests
// are at the end).
IntentClassifier plain(IntentClassifier c) {
  c.additions = IntentClassifier::Additions::none();
  return c;
}

IntentClassifier emptyClassifier() {
  return plain(
      IntentClassifier(LanguageModel(4, 0.5), LanguageModel(4, 0.5), LanguageModel(4, 0.9)));
}

// English knows api, pc and hello; Korean knows 안녕 and 를; the suffix model knows 를 and 에서.
IntentClassifier smallClassifier() {
  return plain(IntentClassifier({{"안녕", 500}, {"를", 50}, {"사람", 300}},
                                {{"api", 1000}, {"pc", 800}, {"hello", 2000}, {"the", 5000}},
                                {{"를", 100}, {"에서", 80}}, 4));
}

std::string describe(const Analysis& a) {
  std::string out;
  for (const auto& s : a.segments) {
    out += s.language == Intent::korean ? "K:" : "E:";
    out += s.keys + " ";
  }
  return out + (a.confident ? "sure" : "unsure");
}

TEST(IntentClassifierTest, BrokenCount) {
  struct Row {
    std::string keys;
    bool final;
    int expected;
  };
  const std::vector<Row> cases = {
      {"", true, 0},        {"zzz", true, 0},      {"bb", true, 0},   // chat jamo alone
      {"zzzrk", true, 3},   // next to a syllable they count
      {"r", true, 0},       // ㄱ alone is chat writing
      {"f", false, 0},      {"f", true, 1},        // a last consonant may still get its vowel
      {"rkE", false, 0},    {"rkE", true, 1},
      {"rkk", false, 1},    // a lone vowel always counts
      {"dkssud", true, 0},  {"hello", true, 3},
      {"fff", true, 3},     // ㄹ is no chat jamo
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.keys + (row.final ? " final" : ""));
    EXPECT_EQ(IntentClassifier::brokenCount(row.keys, row.final), row.expected);
  }
}

TEST(IntentClassifierTest, PointlessShiftCount) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"gKs", 1}, {"QK", 0}, {"RKR", 0}, {"ABC", 3}, {"abc", 0}, {"GKS", 3}, {"TKa", 0},
      {"OO", 0},  {"aBBa", 2},
  };
  for (const auto& [keys, expected] : cases) {
    SCOPED_TRACE(keys);
    EXPECT_EQ(IntentClassifier::pointlessShiftCount(keys), expected);
  }
}

TEST(IntentClassifierTest, IsPlainEnglish) {
  EXPECT_TRUE(IntentClassifier::isPlainEnglish("Paris"));
  for (const char* word : {"", "don't", "café", "a-b", "abc1", "한"}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(IntentClassifier::isPlainEnglish(word));
  }
}

TEST(IntentClassifierTest, PenaltiesLowerOnlyTheKoreanScore) {
  const IntentClassifier c = emptyClassifier();
  const double plain = c.languageScore(Intent::korean, "dd", true, false);
  // Shift on a key without a shifted jamo costs 6; after Q W E R T O P it is forgiven.
  EXPECT_NEAR(c.languageScore(Intent::korean, "dD", true, false), plain - 6, 1e-9);
  EXPECT_NEAR(c.languageScore(Intent::korean, "QD", true, false),
              c.languageScore(Intent::korean, "Qd", true, false), 1e-9);
  // Empty models: both languages score the same base, so the decision rests on prior and
  // penalties.
  EXPECT_NEAR(c.languageScore(Intent::english, "ab", true, false),
              c.languageScore(Intent::korean, "ab", true, false), 1e-12);
  EXPECT_EQ(c.bestGuess("ab", 0), std::nullopt);  // an exact tie
  EXPECT_EQ(c.bestGuess("ab", 0.1), Intent::korean);
  EXPECT_EQ(c.bestGuess("ab", -0.1), Intent::english);
  EXPECT_EQ(c.bestGuess("fff", 0), Intent::english);  // three broken units
  EXPECT_EQ(c.bestGuess("rrr", 0), std::nullopt);     // chat jamo: not broken
}

TEST(IntentClassifierTest, SuffixMixtureAfterEnglish) {
  IntentClassifier c = smallClassifier();
  const double korean = c.korean.logProb("fmf", true);
  const double suffix = c.koreanSuffix.logProb("fmf", true);
  EXPECT_NEAR(c.languageScore(Intent::korean, "fmf", true, true),
              std::log(0.5 * std::exp(korean) + 0.5 * std::exp(suffix)), 1e-9);
  // An empty suffix model still takes half the weight.
  c.koreanSuffix = LanguageModel(4, 0.9);
  const double empty = c.koreanSuffix.logProb("fmf", true);
  EXPECT_NEAR(c.languageScore(Intent::korean, "fmf", true, true),
              std::log(0.5 * std::exp(korean) + 0.5 * std::exp(empty)), 1e-9);
}

TEST(IntentClassifierTest, Decide) {
  const IntentClassifier c = smallClassifier();
  EXPECT_EQ(c.decide("d", false, 100), Intent::undecided);  // one key, unfinished
  EXPECT_EQ(c.decide("d", true, 100), Intent::korean);
  EXPECT_EQ(c.decide("", true, 100), Intent::undecided);
  for (const char* keys : {"ab1", "a b", "don't"}) {
    SCOPED_TRACE(keys);
    EXPECT_EQ(c.decide(keys, true, 100), Intent::undecided);
    EXPECT_EQ(c.bestGuess(keys, 100), std::nullopt);
  }
  EXPECT_EQ(c.decide("dkssud", true, 0), Intent::korean);
  EXPECT_EQ(c.decide("hello", true, 0), Intent::english);
  // A score exactly at the threshold is undecided.
  const double d = c.score("hello", true, 0);
  EXPECT_EQ(c.decide("hello", true, -d - c.threshold), Intent::undecided);
}

TEST(AnalyzeTest, InvalidKeysGiveNothing) {
  const IntentClassifier c = smallClassifier();
  for (const char* keys : {"", "ab1", "a b", "a.b"}) {
    SCOPED_TRACE(keys);
    EXPECT_EQ(c.analyze(keys, true, 0), Analysis{});
  }
}

TEST(AnalyzeTest, Readings) {
  const IntentClassifier c = smallClassifier();
  struct Row {
    std::string keys;
    bool final;
    double prior;
    std::string expected;
  };
  const std::vector<Row> cases = {
      {"dkssud", true, 0, "K:dkssud sure"},
      {"hello", true, 0, "E:hello sure"},
      {"APIfmf", true, 0, "E:API K:fmf sure"},
      {"apifmf", true, 0, "E:api K:fmf sure"},
      {"PCfmf", true, 0, "E:PC K:fmf sure"},
      {"APIfmf", false, 0, "E:API K:fmf sure"},
      {"d", false, 100, "K:d unsure"},  // fewer than minKeys
      {"thefmf", true, 0, "E:the K:fmf sure"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.keys);
    EXPECT_EQ(describe(c.analyze(row.keys, row.final, row.prior)), row.expected);
  }
}

TEST(AnalyzeTest, AWholeRunTieReadsKorean) {
  EXPECT_EQ(describe(emptyClassifier().analyze("ab", true, 0)), "K:ab sure");
  EXPECT_EQ(describe(emptyClassifier().analyze("ab", false, 0)), "K:ab unsure");
}

TEST(AnalyzeTest, ShortRunsAreNeverSplitAndFourKeysOnlyTwoPlusTwo) {
  IntentClassifier c = smallClassifier();
  c.switchPenalty = -1000;  // make any English-then-Korean split irresistible
  EXPECT_EQ(c.analyze("pcf", true, 0).segments.size(), 1u);
  const auto four = c.analyze("pcfm", true, 0);
  ASSERT_EQ(four.segments.size(), 2u);
  EXPECT_EQ(four.segments[0].keys, "pc");
  EXPECT_EQ(four.segments[1].keys, "fm");
  // Ties between split positions go to the earliest one.
  c.english = LanguageModel(4, 0.5);
  c.korean = LanguageModel(4, 0.5);
  c.koreanSuffix = LanguageModel(4, 0.9);
  c.brokenPenalty = 0;
  const auto tied = c.analyze("abcdef", true, 0);
  ASSERT_EQ(tied.segments.size(), 2u);
  EXPECT_EQ(tied.segments[0].keys, "ab");
}

TEST(AnalyzeTest, CaseBoundaryBonusOnlyWhereTwoCapitalsMeetALowerKey) {
  // Both switches cost as much as the bonus gives back: a run splits only where the bonus
  // applies, two capitals followed by a lower-case key, English then Korean.
  IntentClassifier c = smallClassifier();
  c.switchPenalty = 1000;
  c.reverseSwitchPenalty = 1000;
  c.caseBoundaryBonus = 1000;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PCfmf", "E:PC K:fmf sure"},
      {"APIfmf", "E:API K:fmf sure"},
      {"pcfmf", "E:pcfmf sure"},   // no capitals
      {"Pcfmf", "E:Pcfmf sure"},   // one capital
      {"aPfmf", "K:aPfmf sure"},   // one capital before the lower key
      {"PCFMF", "E:PCFMF sure"},   // no lower key after the capitals
  };
  for (const auto& [keys, expected] : cases) {
    SCOPED_TRACE(keys);
    EXPECT_EQ(describe(c.analyze(keys, true, 0)), expected);
  }
  c.caseBoundaryBonus = 0;
  EXPECT_EQ(c.analyze("PCfmf", true, 0).segments.size(), 1u);
}

TEST(AnalyzeTest, UnfinishedRunsNeedTheThresholdToSplit) {
  IntentClassifier c = smallClassifier();
  c.threshold = 1000;
  EXPECT_EQ(describe(c.analyze("APIfmf", true, 0)), "E:API K:fmf sure");
  EXPECT_EQ(describe(c.analyze("APIfmf", false, 0)).find("unsure") != std::string::npos, true);
  EXPECT_EQ(c.analyze("APIfmf", false, 0).segments.size(), 1u);
}

TEST(AnalyzeTest, KoreanThenEnglishAddsThePriorOnce) {
  IntentClassifier c = smallClassifier();
  c.reverseSwitchPenalty = 0;
  c.switchPenalty = 1000;
  const auto a = c.analyze("dkssudhello", true, 0);
  ASSERT_EQ(a.segments.size(), 2u);
  EXPECT_EQ(a.segments[0], Segment(Intent::korean, "dkssud"));
  EXPECT_EQ(a.segments[1], Segment(Intent::english, "hello"));
  EXPECT_EQ(a.segments[0].text(), "안녕");
  EXPECT_EQ(a.segments[1].text(), "hello");

  // Place the split between the two whole readings: Korean > split > English at prior 0. The
  // split and the Korean reading both carry the prior once, the English reading none, so a
  // large prior either way must pick the whole Korean or the whole English reading. Counted
  // twice, the split would win at +1000; not counted, at -1000.
  const double korean = c.languageScore(Intent::korean, "dkssudhello", true, false);
  const double english = c.languageScore(Intent::english, "dkssudhello", true, false);
  const double split = c.languageScore(Intent::korean, "dkssud", true, false) +
                       c.languageScore(Intent::english, "hello", true, false);
  ASSERT_GT(korean, english);
  c.reverseSwitchPenalty = split - (korean + english) / 2;
  EXPECT_EQ(describe(c.analyze("dkssudhello", true, 0)), "K:dkssudhello sure");
  EXPECT_EQ(describe(c.analyze("dkssudhello", true, 1000)), "K:dkssudhello sure");
  EXPECT_EQ(describe(c.analyze("dkssudhello", true, -1000)), "E:dkssudhello sure");
}

TEST(AnalyzeTest, EnglishThenKoreanAddsNoPrior) {
  IntentClassifier c = smallClassifier();
  c.reverseSwitchPenalty = 1000;
  ASSERT_EQ(describe(c.analyze("APIfmf", true, 0)), "E:API K:fmf sure");
  // The split carries no prior: a prior against Korean does not undo it, a large one for Korean
  // makes the whole run Korean.
  EXPECT_EQ(describe(c.analyze("APIfmf", true, -1000)), "E:API K:fmf sure");
  EXPECT_EQ(describe(c.analyze("APIfmf", true, 1000)), "K:APIfmf sure");
}

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("sorim-load-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }
  std::filesystem::path dir_;
};

TEST_F(LoadTest, LearnsWhatTheListsAllow) {
  const auto ko = write("ko.txt", "한국 10\nfbi가 5\nㅋㅋ 7\n1년 3\n");
  const auto en = write("en.txt", "Paris 10\ndon't 5\ncafé 4\n");
  const auto crlf = write("crlf.txt", "를 10\r\n에서 5\r\n");
  const auto c = IntentClassifier::load({ko, dir_ / "missing.txt"}, {en}, {crlf});
  EXPECT_EQ(c.korean.wordMass("gksrnr"), 10);
  EXPECT_EQ(c.korean.wordMass("zz"), 7);
  EXPECT_EQ(c.korean.total(), 17);  // the mixed and digit entries are skipped
  EXPECT_EQ(c.english.wordMass("paris"), 10);
  EXPECT_EQ(c.english.total(), 10);
  EXPECT_EQ(c.koreanSuffix.total(), 0);  // CR LF lines give no entries
}

TEST_F(LoadTest, EverythingMissingStillClassifies) {
  const auto c = IntentClassifier::load({dir_ / "a"}, {dir_ / "b"}, {dir_ / "c"});
  EXPECT_EQ(c.korean.total(), 0);
  EXPECT_EQ(c.decide("ffff", true, 0), Intent::english);  // penalties alone decide
  EXPECT_EQ(c.bestGuess("dkssud", 1), Intent::korean);     // the prior alone decides
}

TEST_F(LoadTest, InvalidUtf8ReadsAsEmpty) {
  const auto bad = write("bad.txt", "hello 10\n\xff\xfe 3\n");
  const auto c = IntentClassifier::load({}, {bad}, {});
  EXPECT_EQ(c.english.total(), 0);
}

TEST_F(LoadTest, ReportSaysWhatEachListGaveAndWhatEachModelLearned) {
  const auto ko = write("ko.txt", "한국 10\nfbi가 5\nㅋㅋ 7\n1년 3\n");
  const auto en = write("en.txt", "Paris 10\ndon't 5\ncafé 4\n");
  // Cut in the middle of a character: 사 is three bytes.
  const auto cut = write("cut.txt", std::string("를 10\n사람 5\n") + "\xec\x82");
  std::filesystem::create_directory(dir_ / "folder.txt");
  LoadReport report;
  const auto c = IntentClassifier::load({ko, dir_ / "missing.txt"}, {en, dir_ / "folder.txt"},
                                        {cut}, &report);
  ASSERT_EQ(report.files.size(), 5u);
  struct Row {
    std::string name;
    ListFile::State state;
    size_t entries;
  };
  const std::vector<Row> expected = {
      {"ko.txt", ListFile::State::read, 4},
      {"missing.txt", ListFile::State::missing, 0},
      {"en.txt", ListFile::State::read, 3},
      {"folder.txt", ListFile::State::unreadable, 0},
      {"cut.txt", ListFile::State::notUtf8, 0},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(report.files[i].path.filename(), expected[i].name);
    EXPECT_EQ(report.files[i].state, expected[i].state);
    EXPECT_EQ(report.files[i].entries, expected[i].entries);
  }
  EXPECT_EQ(report.files[4].invalidByte, std::string("를 10\n사람 5\n").size());
  EXPECT_EQ(report.korean, 2u);  // 한국 and ㅋㅋ
  EXPECT_EQ(report.english, 1u);  // Paris
  EXPECT_EQ(report.koreanSuffix, 0u);
  EXPECT_EQ(c.koreanSuffix.total(), 0);  // the cut list still reads as empty
  EXPECT_FALSE(report.ok());
  const std::string line = report.describe();
  for (const char* part : {"missing.txt missing", "folder.txt unreadable",
                           "cut.txt not valid UTF-8 at byte", "learned korean 2, english 1, "
                           "korean suffixes 0 entries"}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in: " << line;
  }
  EXPECT_EQ(line.find("ko.txt"), std::string::npos);  // lists that were read are not named

  LoadReport good;
  IntentClassifier::load({ko}, {en}, {ko}, &good);
  EXPECT_TRUE(good.ok());
}

}  // namespace
}  // namespace sorim
