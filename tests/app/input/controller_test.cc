// The input controller's own rules that a scenario file would hide: the key-press clock for the
// updater, what happens without a client, the engine line and the menu's answers to the
// background.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "app/input/user_words.h"
#include "engine/hangul/dubeolsik.h"
#include "engine/langid/engine.h"
#include "tests/app/input/controller_harness.h"
#include "tests/spell/fake_http.h"
#include "tests/spell/fake_model_server.h"
#include "text/utf8.h"
#include "tests/platform/counting_defaults.h"

namespace sorim {
namespace {

using platform::KeyEvent;
using platform::KeyCode;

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

// However many settings a key press reads, the settings file is checked for other processes'
// changes once for it; a change made between two key presses counts from the next one.
TEST(InputControllerTest, TheSettingsFileIsCheckedOncePerKeyPress) {
  testing::ControllerWorld world(Engine::classifier());
  const auto file = world.folder / "defaults.json";
  testing::CountingDefaults defaults(file, world.log);
  ControllerContext context{world.main,  defaults,  world.log,
                            Engine::classifier(), world.context.spellChecker, world.keys,
                            world.hud,   world.folder / "words.txt"};
  auto controller = SorimInputController::create(context);
  controller->activateServer(world.client);
  const auto type = [&](const std::string& keys) {
    for (const char c : keys) {
      SCOPED_TRACE(std::string(1, c));
      const int64_t before = defaults.checks;
      controller->handle({platform::EventType::keyDown, c == ' ' ? KeyCode::space : KeyCode::other,
                          platform::Modifiers::none, std::string(1, c)},
                         world.client);
      EXPECT_LE(defaults.checks - before, 1);
    }
  };
  // Another process turns correction off, then on again, each time between two key presses.
  platform::FileDefaultsStore(file, world.log).set("spell.enabled", false);
  type("dkssud ");
  EXPECT_EQ(testing::toUtf8(world.client->document), "안녕 ");  // each word at its space
  platform::FileDefaultsStore(file, world.log).set("spell.enabled", true);
  type("rk ");
  EXPECT_EQ(world.client->marked, "가 ");  // the sentence waits for its end
  EXPECT_EQ(testing::toUtf8(world.client->document), "안녕 ");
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

// A focus change or a reset inserts exactly the marked text the user saw, even where finishing
// the word would read it otherwise.
TEST(InputControllerTest, HandOverInsertsWhatIsShown) {
  for (const std::string keys : {"hello gk", "dkssud.md", "rkskek"}) {
    SCOPED_TRACE(keys);
    testing::ControllerWorld world(Engine::classifier());
    for (char c : keys) {
      if (c == ' ') {
        world.controller->handle({platform::EventType::keyDown, KeyCode::space, platform::Modifiers::none, " "},
                                 world.client);
      } else {
        world.controller->handle({platform::EventType::keyDown, KeyCode::other, platform::Modifiers::none,
                                  std::string(1, c)},
                                 world.client);
      }
    }
    const std::string shown = world.client->marked;
    ASSERT_FALSE(shown.empty());
    world.controller->commitComposition(world.client);
    EXPECT_EQ(world.client->documentText(), shown);
    EXPECT_EQ(world.client->marked, "");
    EXPECT_TRUE(world.controller->buffer().isEmpty());
  }
}

// The engine line says where the sentence goes and names a chosen model the server lacks.
TEST(InputControllerTest, TheEngineLineNamesThePlaceAndAMissingModel) {
  testing::ControllerWorld world(Engine::classifier(), false);
  auto http = std::make_shared<sorim::testing::FakeHttpClient>(
      [](const platform::HttpRequest&) { return sorim::testing::modelsAnswer({"gemma3"}); });
  std::mutex mutex;
  LocalServerChoice choice{"https://gpu.example.org/v1", "qwen2.5:7b"};
  auto local = LocalCorrector::create(http, [&] {
    std::lock_guard lock(mutex);
    return choice;
  });
  world.context.spellChecker = std::make_shared<SpellChecker>(
      world.keys, std::make_shared<platform::CurlHttpClient>(), world.pool, CloudEndpoints{}, local);
  local->probe();
  EXPECT_EQ(world.controller->engineSummary(),
            "자동 → qwen2.5:7b 모델 없음 · 다른 컴퓨터(gpu.example.org)에서 처리");
  {
    std::lock_guard lock(mutex);
    choice = {"http://127.0.0.1:11434/v1", ""};
  }
  local->probe();
  EXPECT_EQ(world.controller->engineSummary(), "자동 → gemma3 · 이 컴퓨터에서 처리");
}

TEST(InputControllerTest, TheLocalServerIsAskedOnActivationAndNamedInSummaryAndLog) {
  testing::ControllerWorld world(Engine::classifier(), false);
  testing::FakeModelServer server;
  auto local = LocalCorrector::create(
      std::make_shared<platform::CurlHttpClient>(platform::CurlHttpClient::Schemes::httpAndHttps),
      [url = server.url()] { return LocalServerChoice{url, ""}; });
  world.context.spellChecker = std::make_shared<SpellChecker>(
      world.keys, std::make_shared<platform::CurlHttpClient>(), world.pool, CloudEndpoints{}, local);
  EXPECT_EQ(world.controller->engineSummary(),
            "쓸 수 있는 AI 없음 (AI 설정에서 API 키를 넣거나 로컬 모델 서버를 켜면 교정합니다)");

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

// The text of the menu's engine line.
std::string engineLine(const std::vector<platform::MenuItem>& menu) {
  for (const auto& item : menu) {
    if (item.tag == SorimInputController::kEngineSummary) return item.title;
  }
  return "(none)";
}

// Waits until background work posts to the main queue and runs it; false when none came.
bool runPostedWork(testing::ControllerWorld& world) {
  return world.main.waitForWork(std::chrono::seconds(30));
}

// The local server's answer arrives after the menu was shown: the host is asked to show it
// again when the engine line changed, and only then.
TEST(InputControllerMenuTest, ABackgroundAnswerRedrawsTheMenuWhenTheEngineLineChanged) {
  for (const bool serverUp : {true, false}) {
    SCOPED_TRACE(serverUp ? "server up" : "no server");
    testing::ControllerWorld world(Engine::classifier(), false);
    testing::FakeModelServer server;
    const std::string url = serverUp ? server.url() : "http://127.0.0.1:1/v1";
    auto local = LocalCorrector::create(
        std::make_shared<platform::CurlHttpClient>(platform::CurlHttpClient::Schemes::httpAndHttps),
        [url] { return LocalServerChoice{url, ""}; });
    world.context.spellChecker = std::make_shared<SpellChecker>(
        world.keys, std::make_shared<platform::CurlHttpClient>(), world.pool, CloudEndpoints{},
        local);
    int redraws = 0;
    world.controller->setMenuChangedHandler([&] { ++redraws; });

    world.controller->activateServer(world.client);  // focus-in: activation, then the menu
    EXPECT_EQ(engineLine(world.controller->menu()),
              "교정 AI: 쓸 수 있는 AI 없음 (AI 설정에서 API 키를 넣거나 로컬 모델 서버를 켜면 교정합니다)");
    ASSERT_TRUE(runPostedWork(world));
    if (serverUp) {
      EXPECT_EQ(redraws, 1);
      EXPECT_EQ(engineLine(world.controller->menu()), "교정 AI: 자동 → tiny-ko · 이 컴퓨터에서 처리");
    } else {
      EXPECT_EQ(redraws, 0);
    }
  }
}

// "…에서는 항상 영어" names the application by its display name, a trailing ".app" taken off
// and nothing else.
TEST(InputControllerMenuTest, TheApplicationIsNamedByItsDisplayName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My.application", "My.application"},
      {"Safari.app", "Safari"},
      {"텍스트 편집기", "텍스트 편집기"},
  };
  for (const auto& [displayName, shown] : cases) {
    SCOPED_TRACE(displayName);
    testing::ControllerWorld world(Engine::classifier(), false);
    world.workspace.names["org.example.app"] = displayName;
    world.client->bundleId = "org.example.app";
    world.controller->activateServer(world.client);
    bool found = false;
    for (const auto& item : world.controller->menu()) {
      if (item.title == "    " + shown + "에서는 항상 영어") found = true;
    }
    EXPECT_TRUE(found);
  }
}

// Returns once every task submitted to the pool (of two threads) before has finished: two tasks
// that wait for each other run only when both threads are free.
void drainPool(platform::ThreadPool& pool) {
  std::latch together(2), passed(2);
  for (int i = 0; i < 2; ++i) {
    pool.submit([&] {
      together.arrive_and_wait();
      passed.count_down();
    });
  }
  passed.wait();
}

// A key stored by another program is seen at a focus-in once what the key path remembers is a
// minute old; the keychain is asked in the background and the menu redrawn.
TEST(InputControllerMenuTest, AKeyAddedElsewhereIsSeenAfterAMinute) {
  testing::ControllerWorld world(Engine::classifier(), false);
  int redraws = 0;
  world.controller->setMenuChangedHandler([&] { ++redraws; });
  world.controller->activateServer(world.client);
  (void)world.controller->menu();
  drainPool(world.pool);  // the asking of this focus-in has answered: the key comes after it
  world.keychain->add(std::string(kKeychainService), "anthropic-api-key", "x", "sk-ant-elsewhere");

  world.main.advance(30);
  world.controller->activateServer(world.client);
  EXPECT_EQ(redraws, 0);
  EXPECT_EQ(engineLine(world.controller->menu()),
            "교정 AI: 쓸 수 있는 AI 없음 (AI 설정에서 API 키를 넣거나 로컬 모델 서버를 켜면 교정합니다)");

  world.main.advance(31);
  // The asking started at the first focus-in may still be under way: focus in until one starts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (redraws == 0 && std::chrono::steady_clock::now() < deadline) {
    world.controller->activateServer(world.client);
    world.main.waitForWork(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(engineLine(world.controller->menu()), "교정 AI: 자동 → Claude Haiku 5.5");
}

// A keychain that notes whether the main thread asked it.
class WatchedKeychain : public platform::MemoryKeychain {
 public:
  platform::KeychainRead find(const platform::KeychainQuery& query) override {
    note();
    return MemoryKeychain::find(query);
  }
  platform::KeychainRead read(const platform::KeychainQuery& query, bool allowUI) override {
    note();
    return MemoryKeychain::read(query, allowUI);
  }
  std::atomic<int> fromMain = 0;

 private:
  void note() {
    if (std::this_thread::get_id() == main_) ++fromMain;
  }
  std::thread::id main_ = std::this_thread::get_id();
};

// A fresh process whose keyring has stopped answering would freeze for seconds at each question:
// activation, keys and the menu never ask it; the engine line follows the background answers
// (a key that cannot be read is told there too).
TEST(InputControllerMenuTest, NothingOnTheKeyOrFocusPathAsksTheKeychain) {
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "a locked key" : "a readable key");
    testing::ControllerWorld world(Engine::classifier(), false);
    auto keychain = std::make_shared<WatchedKeychain>();
    keychain->add(std::string(kKeychainService), "anthropic-api-key", "x", "sk-ant-stored");
    keychain->setLocked(locked);
    auto keys = std::make_shared<APIKeys>(keychain, [](const char*) { return std::nullopt; });
    world.context.apiKeys = keys;
    world.context.spellChecker = std::make_shared<SpellChecker>(
        keys, std::make_shared<platform::CurlHttpClient>(), world.pool, CloudEndpoints{});
    auto controller = SorimInputController::create(world.context);

    controller->activateServer(world.client);
    for (const char key : std::string("dkssud "))
      controller->handle({platform::EventType::keyDown, key == ' ' ? KeyCode::space : KeyCode::other,
                          platform::Modifiers::none, std::string(1, key)},
                         world.client);
    (void)controller->menu();
    EXPECT_EQ(keychain->fromMain, 0);

    const std::string expected =
        std::string("교정 AI: 자동 → Claude Haiku 5.5") + (locked ? " · 키 다시 입력 필요" : "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (engineLine(controller->menu()) != expected && std::chrono::steady_clock::now() < deadline)
      world.main.waitForWork(std::chrono::milliseconds(50));
    EXPECT_EQ(engineLine(controller->menu()), expected);
    EXPECT_EQ(keychain->fromMain, 0);
  }
}

// Without a usable engine the engine line tells how to set one up until the user has opened the
// menu (acted in it) while it said so; remembered in the settings, for every controller.
TEST(InputControllerMenuTest, TheSetupHintIsToldOnce) {
  struct Row {
    std::optional<std::string> engine;  // the "spell.engine" setting
    std::string withHint;
    std::string plain;
  };
  const Row rows[] = {
      {std::nullopt, "교정 AI: 쓸 수 있는 AI 없음 (AI 설정에서 API 키를 넣거나 로컬 모델 서버를 켜면 교정합니다)",
       "교정 AI: 쓸 수 있는 AI 없음"},
      {"openai", "교정 AI: ChatGPT · API 키 없음 (AI 설정에서 키를 넣으면 교정합니다)",
       "교정 AI: ChatGPT · API 키 없음"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.engine.value_or("auto"));
    testing::ControllerWorld world(Engine::classifier(), false);
    if (row.engine) world.defaults.set(Settings::kSpellEngine, *row.engine);
    EXPECT_EQ(engineLine(world.controller->menu()), row.withHint);
    EXPECT_EQ(engineLine(world.controller->menu()), row.withHint) << "building is not seeing";
    world.controller->menuAction(SorimInputController::kModeKorean);
    EXPECT_EQ(engineLine(world.controller->menu()), row.plain);
    auto another = SorimInputController::create(world.context);
    EXPECT_EQ(engineLine(another->menu()), row.plain);
  }
}

// Another program changed a setting after the menu was built: the panel still shows the old
// check. A click stores what the user saw happen (the state the panel reports, or the opposite
// of what was shown), never the opposite of the value as it is now.
TEST(InputControllerMenuTest, AClickOnAStaleMenuStoresWhatTheUserChose) {
  struct Row {
    const char* what;
    std::optional<bool> reported;  // what the panel says the item shows after the click
  };
  const Row rows[] = {{"the panel reports the new state", false},
                      {"the panel reports nothing", std::nullopt}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const auto& [tag, key] :
         std::vector<std::pair<int, std::string_view>>{
             {SorimInputController::kReportAuto, Settings::kReportAuto},
             {SorimInputController::kSpellEnabled, Settings::kSpellEnabled},
             {SorimInputController::kProtectCode, Settings::kProtectCode}}) {
      SCOPED_TRACE(std::string(key));
      testing::ControllerWorld world(Engine::classifier(), false);
      (void)world.controller->menu();       // shows the item ticked (its default)
      world.defaults.set(key, false);       // another program unticks it
      world.controller->menuAction(tag, row.reported);  // the user unticks the stale item
      EXPECT_EQ(world.defaults.boolean(key), false);
    }
  }
}

// A menu used while an engine was usable showed no hint: the hint is still told when the engine
// goes away later.
TEST(InputControllerMenuTest, TheSetupHintIsOnlySeenWhenShown) {
  testing::ControllerWorld world(Engine::classifier());
  (void)world.controller->menu();
  world.controller->menuAction(SorimInputController::kModeKorean);
  world.keys->deleteKey(CloudProvider::claude);
  EXPECT_EQ(engineLine(world.controller->menu()),
            "교정 AI: 쓸 수 있는 AI 없음 (AI 설정에서 API 키를 넣거나 로컬 모델 서버를 켜면 교정합니다)");
  world.controller->menuAction(999);  // no such item: not a use of the menu
  EXPECT_EQ(engineLine(world.controller->menu()),
            "교정 AI: 쓸 수 있는 AI 없음 (AI 설정에서 API 키를 넣거나 로컬 모델 서버를 켜면 교정합니다)");
}

}  // namespace
}  // namespace sorim
