// The input controller's own rules that a scenario file would hide: the indicator's geometry,
// the key-press clock for the updater, and what happens without a client.
#include <gtest/gtest.h>

#include <fstream>

#include "app/input/user_words.h"
#include "engine/langid/engine.h"
#include "tests/app/input/controller_harness.h"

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

TEST(UserWordsTest, LivesInTheDataFolder) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string previous = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", "/tmp/sorim-data", 1);
  EXPECT_EQ(UserWords::filePath(), "/tmp/sorim-data/sorim/user-words.txt");
  // A relative XDG_DATA_HOME is ignored.
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::setenv("HOME", "/home/user", 1);
  EXPECT_EQ(UserWords::filePath(), "/home/user/.local/share/sorim/user-words.txt");
  if (saved) {
    ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace sorim
