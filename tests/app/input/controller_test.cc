// The input controller's own rules that a scenario file would hide: the indicator's geometry,
// the key-press clock for the updater, and what happens without a client.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "app/input/user_words.h"
#include "engine/langid/engine.h"
#include "tests/app/input/controller_harness.h"
#include "tests/spell/fake_model_server.h"

namespace sorim {
namespace {

using platform::KeyEvent;
using platform::KeyCode;

TEST(ModeHUDTest, WidensWithTheTextAndKeepsItsHeight) {
  platform::ManualMainQueue main;
  testing::FakeHUDView view;
  ModeHUD hud(main, view);
  testing::FakeClient client;
  client.caret = {40, 300, 2, 18};
  hud.show("가", client, 1);
  EXPECT_EQ(view.frame, (platform::Rect{40, 266, 7 + 24, 28}));
  const std::string problem = "맞춤법 교정 못 함 · 아주 긴 문제 설명이 여기에 들어갑니다";
  hud.show(problem, client, 1);
  EXPECT_EQ(view.frame.width, 7.0 * static_cast<double>(testing::toUtf16(problem).size()) + 24);
  EXPECT_EQ(view.frame.height, 28);
}

TEST(ModeHUDTest, APendingHideNeverOutlivesTheIndicator) {
  platform::ManualMainQueue main;
  testing::FakeHUDView view;
  testing::FakeClient client;
  {
    ModeHUD hud(main, view);
    hud.show("가/A 자동", client, 0.9);
  }
  main.advance(1);
  EXPECT_TRUE(view.visible);  // nothing touched the view after the indicator was gone
}

TEST(InputControllerTest, WithoutAClientNothingHappens) {
  testing::ControllerWorld world(Engine::classifier(), false);
  const KeyEvent key{platform::EventType::keyDown, KeyCode::other, platform::Modifiers::none, "a"};
  EXPECT_FALSE(world.controller->handle(key, nullptr));
  world.controller->commitComposition(nullptr);
  world.controller->activateServer(nullptr);
  EXPECT_TRUE(world.controller->buffer().isEmpty());
  EXPECT_EQ(world.controller->currentApp(), std::nullopt);
}

TEST(InputControllerTest, EveryKeyPressFeedsTheIdleClock) {
  testing::ControllerWorld world(Engine::classifier(), false);
  world.main.advance(42);
  world.controller->handle({platform::EventType::keyDown, KeyCode::other, platform::Modifiers::none, "r"}, world.client);
  EXPECT_EQ(world.updates.lastKeyAt, 42);
  // A modifier change is not a key press.
  world.main.advance(5);
  world.controller->handle({platform::EventType::flagsChanged, KeyCode::other, platform::Modifiers::shift, ""},
                           world.client);
  EXPECT_EQ(world.updates.lastKeyAt, 42);
}

TEST(InputControllerTest, FocusChangeCommitsOnce) {
  testing::ControllerWorld world(Engine::classifier(), false);
  for (char c : std::string("dkssud")) {
    world.controller->handle({platform::EventType::keyDown, KeyCode::other, platform::Modifiers::none, std::string(1, c)},
                             world.client);
  }
  world.controller->commitComposition(world.client);
  world.controller->commitComposition(world.client);
  EXPECT_EQ(world.client->documentText(), "안녕");
  EXPECT_EQ(world.client->inserts, 1);
  EXPECT_EQ(world.client->marked, "");
}

TEST(InputControllerTest, TheLocalServerIsAskedOnActivationAndNamedInSummaryAndLog) {
  testing::ControllerWorld world(Engine::classifier(), false);
  testing::FakeModelServer server;
  auto local = LocalCorrector::create(
      std::make_shared<platform::CurlHttpClient>(platform::CurlHttpClient::Schemes::httpAndHttps),
      [url = server.url()] { return LocalServerChoice{url, ""}; });
  world.context.spellChecker = std::make_shared<SpellChecker>(
      world.keys, std::make_shared<platform::CurlHttpClient>(), world.pool, CloudEndpoints{}, local);
  EXPECT_EQ(world.controller->engineSummary(), "쓸 수 있는 AI 없음");

  world.controller->activateServer(world.client);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (local->status().state == LocalServerStatus::State::unknown &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(world.controller->engineSummary(), "자동 → tiny-ko · 이 컴퓨터에서 처리");
  EXPECT_EQ(server.requests("/v1/models").size(), 1u);

  // A model still loading: the failure is logged with the engine and the local model's name.
  server.setChatFailure(testing::LoopbackServer::Response{503, R"({"error":"Loading model"})"});
  for (char c : std::string("dkssudgktpdu")) {
    world.controller->handle(
        {platform::EventType::keyDown, KeyCode::other, platform::Modifiers::none, std::string(1, c)},
        world.client);
  }
  EXPECT_FALSE(world.controller->handle(
      {platform::EventType::keyDown, KeyCode::tab, platform::Modifiers::none, "\t"}, world.client));
  ASSERT_EQ(world.errors.events.size(), 1u);
  EXPECT_EQ(world.errors.events[0].engine, "onDevice");
  EXPECT_EQ(world.errors.events[0].model, "tiny-ko");
  EXPECT_EQ(world.errors.events[0].problem, "교정 AI 오류");
}

TEST(UserWordsTest, ReadsWritesAndTellsMissingFromUnreadable) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("sorim-user-words-" + std::to_string(::getpid())) / "nested";
  const auto file = folder / "user-words.txt";
  EXPECT_EQ(UserWords::read(file).status, UserWords::ReadStatus::missing);

  UserLexicon lexicon;
  lexicon.add("한국");
  lexicon.add("hello");
  ASSERT_TRUE(UserWords::save(lexicon, file));  // creates the folders
  const auto contents = UserWords::read(file);
  EXPECT_EQ(contents.status, UserWords::ReadStatus::ok);
  EXPECT_EQ(contents.lexicon, lexicon);
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);

  std::ofstream(file, std::ios::binary) << "hello\n\xc3\n";
  EXPECT_EQ(UserWords::read(file).status, UserWords::ReadStatus::unreadable);
  std::filesystem::remove_all(folder.parent_path());
}

// Sets an environment variable for its lifetime, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(UserWordsTest, LivesInTheDataFolder) {
  {
    ScopedEnv data("XDG_DATA_HOME", "/tmp/sorim-data");
    EXPECT_EQ(UserWords::filePath(), "/tmp/sorim-data/sorim/user-words.txt");
  }
  // A relative XDG_DATA_HOME is ignored.
  ScopedEnv data("XDG_DATA_HOME", "relative");
  ScopedEnv home("HOME", "/home/user");
  EXPECT_EQ(UserWords::filePath(), "/home/user/.local/share/sorim/user-words.txt");
}

}  // namespace
}  // namespace sorim
