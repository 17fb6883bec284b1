// The Hanja tables: loaded once, off the main queue, at the first request, with requests made
// meanwhile answered by that one load; data that is not there is known without loading, data
// that does not load reads as missing from then on. libhangul's own tables answer in the order
// the Hanja key lists them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "app/input/hanja_dictionary.h"

namespace sorim {
namespace {

using State = HanjaTables::State;

TEST(HanjaTablesTest, LoadsOnceAtTheFirstRequest) {
  platform::ManualMainQueue main;
  platform::ThreadPool pool{1};
  std::atomic<int> loads = 0;
  HanjaTables tables(
      main, pool,
      [&] {
        ++loads;
        return std::unique_ptr<HanjaDictionary>(
            LibhangulHanjaDictionary::load(LibhangulHanjaDictionary::defaultFolder()));
      },
      [] { return true; });
  EXPECT_EQ(tables.state(), State::notLoaded);
  int answered = 0;
  EXPECT_TRUE(tables.request([&] { ++answered; }));
  EXPECT_TRUE(tables.request([&] { ++answered; }));
  EXPECT_EQ(tables.state(), State::loading);
  ASSERT_TRUE(main.waitForWork(std::chrono::seconds(10)));
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(loads, 1);
  ASSERT_EQ(tables.state(), State::ready);
  EXPECT_NE(tables.dictionary(), nullptr);
  // Ready: the caller goes on at once, nothing is called back.
  EXPECT_TRUE(tables.request([&] { ++answered; }));
  main.runUntilIdle();
  EXPECT_EQ(answered, 2);
}

TEST(HanjaTablesTest, MissingOrUnloadableDataReadsAsMissing) {
  const struct {
    const char* what;
    bool present;
    bool requestedFirst;  // what the first request answers
    int loads;
  } cases[] = {
      {"no data file: known without loading", false, false, 0},
      {"a data file that does not load", true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ManualMainQueue main;
    platform::ThreadPool pool{1};
    std::atomic<int> loads = 0;
    HanjaTables tables(
        main, pool,
        [&] {
          ++loads;
          return std::unique_ptr<HanjaDictionary>();
        },
        [&] { return c.present; });
    int answered = 0;
    EXPECT_EQ(tables.request([&] { ++answered; }), c.requestedFirst);
    if (c.requestedFirst) {
      ASSERT_TRUE(main.waitForWork(std::chrono::seconds(10)));
      EXPECT_EQ(answered, 1);
    }
    EXPECT_EQ(tables.state(), State::missing);
    EXPECT_EQ(tables.dictionary(), nullptr);
    EXPECT_FALSE(tables.request([&] { ++answered; }));
    EXPECT_EQ(loads, c.loads);
  }
}

TEST(LibhangulHanjaDictionaryTest, AnswersFromDebiansTables) {
  EXPECT_EQ(LibhangulHanjaDictionary::load("/nonexistent/hanja"), nullptr);
  const auto dictionary = LibhangulHanjaDictionary::load(LibhangulHanjaDictionary::defaultFolder());
  ASSERT_NE(dictionary, nullptr) << "libhangul-data is not installed";

  // By prefix, the longest reading first: 대한민국, then 대한, then 대.
  const auto prefixes = dictionary->prefixMatches("대한민국은");
  ASSERT_FALSE(prefixes.empty());
  EXPECT_EQ(prefixes.front(), (HanjaEntry{"대한민국", "大韓民國", "대한민국"}));
  for (size_t i = 1; i < prefixes.size(); ++i) {
    EXPECT_GE(prefixes[i - 1].reading.size(), prefixes[i].reading.size()) << i;
  }
  EXPECT_EQ(prefixes.back().reading, "대");

  const auto exact = dictionary->exactMatches("한국");
  EXPECT_NE(std::find(exact.begin(), exact.end(), HanjaEntry{"한국", "韓國", "대한민국"}),
            exact.end());
  for (const auto& entry : exact) EXPECT_EQ(entry.reading, "한국");

  const auto symbols = dictionary->symbols("ㅁ");
  ASSERT_FALSE(symbols.empty());
  EXPECT_EQ(symbols.front().value, "＃");
  EXPECT_TRUE(dictionary->symbols("가").empty());
  EXPECT_TRUE(dictionary->prefixMatches("").empty());
}

}  // namespace
}  // namespace sorim
