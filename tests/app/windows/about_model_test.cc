#include "app/windows/about_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/settings.h"
#include "fake_updater.h"

namespace sorim {
namespace {

class AboutModelTest : public ::testing::Test {
 protected:
  // The closures capture the fixture, so later changes to resolveTo, readable or now reach a model
  // that already exists. Models are locals of the test body and are gone before the fixture is
  // destroyed.
  std::shared_ptr<AboutModel> makeModel() {
    return AboutModel::create(
        {updater, defaults, notifications,
         [this](SpellEngine engine) -> std::optional<SpellEngine> {
           // Records the engine asked for, so a test can check how a stored setting was
           // interpreted as well as the resulting text.
           resolved.push_back(engine);
           return resolveTo;
         },
         [this](CloudProvider p) -> std::optional<std::string> {
           if (readable.contains(p)) return "key";
           return std::nullopt;
         },
         [this] { return now; }});
  }

  testing::FakeUpdater updater;
  platform::MemoryDefaultsStore defaults;
  platform::NotificationCenter notifications;
  std::vector<SpellEngine> resolved;
  // Empty means that no engine is usable, which is also the starting state.
  std::optional<SpellEngine> resolveTo;
  std::set<CloudProvider> readable;
  double now = 1'800'000'000;  // 2027-01-15
};

TEST_F(AboutModelTest, DevelopmentBuild) {
  updater.enabled = false;
  updater.channelName = "개발 빌드";
  updater.version = "0.1.0";
  updater.build = 3;
  auto model = makeModel();
  EXPECT_FALSE(model->updatesEnabled());
  EXPECT_EQ(model->versionLine(), "버전 0.1.0 (빌드 3) · 개발 빌드");
  EXPECT_EQ(model->releaseNotes(), std::nullopt);
}

TEST_F(AboutModelTest, FollowsTheUpdaterWhileItExists) {
  auto model = makeModel();
  int changes = 0;
  model->observers().subscribe([&changes] { ++changes; });
  EXPECT_EQ(model->status(), "아직 확인하지 않았습니다");
  EXPECT_EQ(model->lastCheckedLine(), std::nullopt);

  model->checkNow();
  EXPECT_EQ(updater.checks, std::vector<bool>{true});
  EXPECT_TRUE(model->checking());
  EXPECT_EQ(model->status(), "확인하는 중…");

  // Assigning the fake's fields announces nothing, so the test posts the change itself afterwards.
  updater.running = false;
  updater.status = "최신 버전입니다";
  updater.checked = platform::Date{now};
  notifications.post(std::string(UpdaterState::kChanged));
  EXPECT_FALSE(model->checking());
  EXPECT_EQ(model->status(), "최신 버전입니다");
  ASSERT_TRUE(model->lastCheckedLine());
  // The check stops at the month because the day and hour depend on the machine's time zone.
  EXPECT_TRUE(model->lastCheckedLine()->starts_with("마지막 확인: 2027. 1. "));
  EXPECT_GT(changes, 1);

  // One model holds one registration. Dropping the last shared_ptr must remove it, which also
  // shows that the observer does not keep the model alive.
  EXPECT_EQ(notifications.observerCount(std::string(UpdaterState::kChanged)), 1u);
  model.reset();
  EXPECT_EQ(notifications.observerCount(std::string(UpdaterState::kChanged)), 0u);
  notifications.post(std::string(UpdaterState::kChanged));  // nobody left to call
}

TEST_F(AboutModelTest, AutoUpdateIsWrittenAtOnce) {
  auto model = makeModel();
  EXPECT_TRUE(model->autoUpdate());
  model->setAutoUpdate(false);
  EXPECT_EQ(defaults.boolean(Settings::kUpdateAuto), false);
  // A second model on the same store proves that the value was persisted, not just held in the
  // first one.
  auto again = makeModel();
  EXPECT_FALSE(again->autoUpdate());
  defaults.remove(Settings::kUpdateAuto);
  again->refresh();
  EXPECT_TRUE(again->autoUpdate());
  EXPECT_EQ(defaults.boolean(Settings::kUpdateAuto), true) << "refresh writes it back";
}

TEST_F(AboutModelTest, EngineLine) {
  struct Row {
    const char* name;
    bool enabled;
    std::optional<std::string> engineSetting;
    std::optional<SpellEngine> resolvesTo;
    std::set<CloudProvider> readableKeys;
    std::optional<std::string> claudeModel;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"off", false, "claude", SpellEngine::claude, {}, {}, "맞춤법 교정 꺼짐"},
      {"on device", true, "onDevice", SpellEngine::onDevice, {}, {}, "이 컴퓨터에서 처리"},
      {"cloud key saved", true, "auto", SpellEngine::claude, {CloudProvider::claude},
       "claude-sonnet-5-5", "Claude Sonnet 5.5 · 키 저장됨"},
      {"cloud key unreadable", true, "claude", SpellEngine::claude, {}, {},
       "Claude Haiku 5.5 · 키 다시 입력 필요"},
      {"stale model", true, "claude", SpellEngine::claude, {CloudProvider::claude}, "gone",
       "Claude Haiku 5.5 · 키 저장됨"},
      {"nothing usable, auto", true, std::nullopt, std::nullopt, {}, {}, "쓸 수 있는 AI 없음"},
      {"nothing usable, unknown", true, "apple", std::nullopt, {}, {}, "쓸 수 있는 AI 없음"},
      {"nothing usable, on device", true, "onDevice", std::nullopt, {}, {}, "쓸 수 있는 AI 없음"},
      {"gemini without key", true, "gemini", std::nullopt, {}, {}, "Gemini · API 키 없음"},
      {"openai without key", true, "openai", std::nullopt, {}, {}, "ChatGPT · API 키 없음"},
  };
  auto model = makeModel();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    defaults.set(Settings::kSpellEnabled, row.enabled);
    if (row.engineSetting) defaults.set(Settings::kSpellEngine, *row.engineSetting);
    else defaults.remove(Settings::kSpellEngine);
    if (row.claudeModel) defaults.set("spell.model.claude", *row.claudeModel);
    else defaults.remove("spell.model.claude");
    resolveTo = row.resolvesTo;
    readable = row.readableKeys;
    EXPECT_EQ(model->engineLine(), row.expected);
  }
  // The local server's place: an https server elsewhere is not this computer.
  defaults.set(Settings::kSpellEngine, std::string("onDevice"));
  resolveTo = SpellEngine::onDevice;
  defaults.set(Settings::kSpellLocalUrl, std::string("https://gpu.example.org/v1"));
  EXPECT_EQ(model->engineLine(), "다른 컴퓨터(gpu.example.org)에서 처리");
  defaults.remove(Settings::kSpellLocalUrl);
  // An unknown stored engine is resolved as auto.
  defaults.set(Settings::kSpellEngine, std::string("apple"));
  resolved.clear();
  model->engineLine();
  EXPECT_EQ(resolved, std::vector<SpellEngine>{SpellEngine::automatic});
}

TEST_F(AboutModelTest, FooterTakesTheYearFromNow) {
  auto model = makeModel();
  EXPECT_EQ(model->copyrightLine(), "© 2027 sorim 개발팀");
  now = 1'900'000'000;  // 2030
  EXPECT_EQ(model->copyrightLine(), "© 2030 sorim 개발팀");
}

// The credit names every source of the shipped lists, in Korean, as the credits file gives it.
TEST(AboutCreditTest, CreditsEverySourceOfTheWordLists) {
  std::ifstream file(SORIM_CREDITS_FILE);
  ASSERT_TRUE(file) << SORIM_CREDITS_FILE;
  std::string line, shortCredit;
  bool inSection = false;
  while (std::getline(file, line)) {
    if (line.starts_with("## ")) {
      // Any other second-level heading ends the section. Its non-empty lines are joined with
      // newlines, so the credit must match line breaks too, but not blank lines.
      inSection = line.starts_with("## Short credit");
      continue;
    }
    if (inSection && !line.empty()) shortCredit += (shortCredit.empty() ? "" : "\n") + line;
  }
  ASSERT_FALSE(shortCredit.empty()) << "the credits file has a short credit section";
  const std::string credit = AboutModel::dataCreditLine();
  EXPECT_EQ(credit, shortCredit);
  for (const char* source : {"FrequencyWords", "Hermit Dave", "OpenSubtitles 2018", "CC BY-SA 4.0",
                             "LibreOffice", "Firefox", "Thunderbird", "hunspell-dict-ko"})
    EXPECT_NE(credit.find(source), std::string::npos) << source;
  EXPECT_TRUE(credit.starts_with("단어 빈도 자료: ")) << "in Korean";
}

TEST(KoreanDateTimeTest, AbbreviatedDateAndShortTime) {
  const char* previous = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer from getenv. Afterwards the pointer
  // only tells an unset TZ from an empty one.
  const std::string saved = previous ? previous : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // Seconds are dropped, not rounded, and 17 becomes 5 in the afternoon. The next case is
  // midnight, which must read as 12 in the morning, not 0.
  EXPECT_EQ(koreanDateTime({1772385330}), "2026. 3. 1. 오후 5:15");  // 17:15:30Z
  EXPECT_EQ(koreanDateTime({1772323200}), "2026. 3. 1. 오전 12:00");
  // TZ is process-wide, so it is put back for later tests. The checks above use EXPECT, so a
  // failed one still reaches this point.
  if (previous) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace sorim
