#include "app/windows/ai_settings_model.h"

#include <gtest/gtest.h>

#include "app/settings.h"
#include "tests/spell/fake_http.h"

namespace sorim {
namespace {

using KeyState = AISettingsModel::KeyState;

class AISettingsModelTest : public ::testing::Test {
 protected:
  std::shared_ptr<AISettingsModel> makeModel() {
    auto model = AISettingsModel::create(
        {defaults, keys,
         [this](CloudProvider p, const std::string& key, const std::string& m, double timeout) {
           std::lock_guard lock(mutex);
           checks.push_back({p, key, m, timeout});
           return nextCheck;
         },
         [this](CloudProvider p, std::function<void()> onSaved, std::function<void()> onClosed) {
           prompts.push_back({p, std::move(onSaved), std::move(onClosed)});
         },
         main, pool, local});
    model->observers().subscribe([this] { ++changes; });
    return model;
  }
  void finishTest() { ASSERT_TRUE(main.waitForWork(std::chrono::seconds(10))); }

  struct Check {
    CloudProvider provider;
    std::string key, model;
    double timeout;
  };
  struct Prompt {
    CloudProvider provider;
    std::function<void()> onSaved, onClosed;
  };
  std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
  std::shared_ptr<APIKeys> keys = std::make_shared<APIKeys>(
      keychain, [](const char*) -> std::optional<std::string> { return std::nullopt; });
  platform::MemoryDefaultsStore defaults;
  platform::ManualMainQueue main;
  platform::ThreadPool pool{1};
  std::mutex mutex;
  std::vector<Check> checks;
  APIKeyCheck nextCheck = APIKeyCheck::valid();
  std::vector<Prompt> prompts;
  // The local model server, in memory; the address and model come from the settings.
  std::shared_ptr<testing::FakeHttpClient> http = std::make_shared<testing::FakeHttpClient>(
      [](const platform::HttpRequest&) { return platform::HttpError{"Connection refused"}; });
  std::shared_ptr<LocalCorrector> local = LocalCorrector::create(http, [this] {
    const Settings settings(defaults);
    return LocalServerChoice{settings.spellLocalUrl(), settings.spellLocalModel()};
  });
  int changes = 0;
};

TEST_F(AISettingsModelTest, UnknownStoredEngineIsRewrittenToAuto) {
  defaults.set(Settings::kSpellEngine, std::string("apple"));
  auto model = makeModel();
  EXPECT_EQ(model->engine(), SpellEngine::automatic);
  EXPECT_EQ(defaults.string(Settings::kSpellEngine), "apple") << "creating reads only";
  model->reloadEngine();
  EXPECT_EQ(defaults.string(Settings::kSpellEngine), "auto");

  defaults.set(Settings::kSpellEngine, std::string("gemini"));  // changed from the menu
  model->reloadEngine();
  EXPECT_EQ(model->engine(), SpellEngine::gemini);
  model->setEngine(SpellEngine::onDevice);
  EXPECT_EQ(defaults.string(Settings::kSpellEngine), "onDevice");
}

TEST_F(AISettingsModelTest, TheLocalRowFollowsTheServer) {
  auto model = makeModel();
  std::vector<std::string> titles;
  for (const auto& choice : model->engineChoices()) titles.push_back(choice.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"자동 (이 컴퓨터에서 처리 우선)",
                                              "로컬 모델 · 이 컴퓨터에서 처리, 무료 (사용 불가)",
                                              "Claude (Anthropic)", "ChatGPT (OpenAI)",
                                              "Gemini (Google)"}));
  EXPECT_EQ(model->localStateTitle(), "확인 전");

  // Opening the window asks the server; the row says so until the answer is in.
  http->setHandler([](const platform::HttpRequest&) { return testing::modelsAnswer({"tiny", "big"}); });
  model->refreshLocal();
  EXPECT_TRUE(model->isCheckingLocal());
  EXPECT_EQ(model->localStateTitle(), "확인 중…");
  ASSERT_TRUE(main.waitForWork(std::chrono::seconds(10)));
  EXPECT_FALSE(model->isCheckingLocal());
  EXPECT_EQ(http->requests().back().url, "http://127.0.0.1:11434/v1/models");
  EXPECT_EQ(model->localStatus().models, (std::vector<std::string>{"tiny", "big"}));
  EXPECT_EQ(model->localStateTitle(), "연결됨 · tiny");
  EXPECT_EQ(model->engineChoices()[1].title, "로컬 모델 · 이 컴퓨터에서 처리, 무료");
  EXPECT_FALSE(defaults.value(Settings::kSpellLocalModel)) << "the server's answer is no setting";

  const int before = changes;
  model->setLocalModel("big");
  EXPECT_GT(changes, before);
  EXPECT_EQ(defaults.string(Settings::kSpellLocalModel), "big");
  EXPECT_EQ(model->localStateTitle(), "연결됨 · big");
  EXPECT_EQ(local->model(), "big") << "the driver uses the same choice";

  // The server stops: the next refresh says so, and the hint tells how to start one.
  http->setHandler([](const platform::HttpRequest&) { return platform::HttpError{"refused"}; });
  model->refreshLocal();
  ASSERT_TRUE(main.waitForWork(std::chrono::seconds(10)));
  EXPECT_EQ(model->localStateTitle(), "서버 없음");
  EXPECT_EQ(model->localModel(), "");
  EXPECT_NE(model->localHint().find("ollama serve"), std::string::npos);
  EXPECT_NE(model->localHint().find("http://127.0.0.1:11434/v1"), std::string::npos);
  EXPECT_EQ(model->engineChoices()[1].title, "로컬 모델 · 이 컴퓨터에서 처리, 무료 (사용 불가)");

  // Plain http to another machine (set by hand in the file) is never asked, and the hint does
  // not send the user to https on another computer.
  const size_t asked = http->requests().size();
  defaults.set(Settings::kSpellLocalUrl, std::string("http://192.168.0.7:11434/v1"));
  model->refreshLocal();
  ASSERT_TRUE(main.waitForWork(std::chrono::seconds(10)));
  EXPECT_EQ(model->localStateTitle(), "주소를 쓸 수 없음");
  EXPECT_EQ(model->localTone(), AISettingsModel::LocalTone::warning);
  EXPECT_EQ(model->localHint().find("https"), std::string::npos);
  EXPECT_EQ(http->requests().size(), asked);
}

// The address typed in the window is checked as the corrector checks it: stored and asked when
// it may be used, else kept out with the reason.
TEST_F(AISettingsModelTest, TheLocalAddressIsSetInTheWindow) {
  http->setHandler([](const platform::HttpRequest&) { return testing::modelsAnswer({"tiny"}); });
  auto model = makeModel();
  struct Row {
    std::string typed;
    std::optional<std::string> stored;  // none: refused, the setting unchanged
  };
  const std::vector<Row> rows = {
      {" http://127.0.0.1:8080/v1 ", "http://127.0.0.1:8080/v1"},
      {"HTTP://localhost:1234/v1", "HTTP://localhost:1234/v1"},
      {"http://192.168.0.7:11434/v1", std::nullopt},
      {"127.0.0.1:8080/v1", std::nullopt},
      {"https://models.example.org/v1", "https://models.example.org/v1"},
      {"", "http://127.0.0.1:11434/v1"},  // back to the default
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    const std::string before = model->localUrl();
    const size_t asked = http->requests().size();
    EXPECT_EQ(model->setLocalUrl(row.typed), row.stored.has_value());
    if (row.stored) {
      EXPECT_EQ(model->localUrl(), *row.stored);
      EXPECT_EQ(model->localUrlError(), std::nullopt);
      ASSERT_TRUE(main.waitForWork(std::chrono::seconds(10)));
      ASSERT_GT(http->requests().size(), asked) << "the connection test asks the new address";
      EXPECT_EQ(http->requests().back().url, *row.stored + "/models");
    } else {
      EXPECT_EQ(model->localUrl(), before);
      ASSERT_TRUE(model->localUrlError());
      EXPECT_EQ(model->localUrlError()->find("https"), std::string::npos);
      EXPECT_EQ(http->requests().size(), asked);
    }
  }
}

// Where the sentence goes names the row, the engine choice and the caption: an https server on
// another computer is not "이 컴퓨터에서 처리".
TEST_F(AISettingsModelTest, TheLabelSaysWhereTheSentenceGoes) {
  http->setHandler([](const platform::HttpRequest&) { return testing::modelsAnswer({"tiny"}); });
  auto model = makeModel();
  EXPECT_EQ(model->localTitle(), "이 컴퓨터에서 처리");
  ASSERT_TRUE(model->setLocalUrl("https://gpu.example.org:8443/v1"));
  ASSERT_TRUE(main.waitForWork(std::chrono::seconds(10)));
  EXPECT_EQ(model->localTitle(), "다른 컴퓨터(gpu.example.org)에서 처리");
  EXPECT_EQ(model->engineChoices()[0].title, "자동 (로컬 모델 서버 우선)");
  EXPECT_EQ(model->engineChoices()[1].title, "로컬 모델 · 다른 컴퓨터(gpu.example.org)에서 처리, 무료");
  EXPECT_NE(model->caption().find("그 컴퓨터로 전송"), std::string::npos);
  EXPECT_NE(model->localHint().find("다른 컴퓨터"), std::string::npos);
  EXPECT_EQ(LocalCorrector::placeLabel("http://[::1]:8080/v1"), "이 컴퓨터에서 처리");
  EXPECT_EQ(LocalCorrector::placeLabel("https://user@10.0.0.5/v1"), "다른 컴퓨터(10.0.0.5)에서 처리");
}

// A chosen model the server does not have is said to be missing, and the listed ones offered.
TEST_F(AISettingsModelTest, AMissingModelIsNamedAndTheListedOnesOffered) {
  http->setHandler(
      [](const platform::HttpRequest&) { return testing::modelsAnswer({"qwen2.5:1.5b", "gemma3"}); });
  defaults.set(Settings::kSpellLocalModel, std::string("qwen2.5:7b"));
  auto model = makeModel();
  model->refreshLocal();
  ASSERT_TRUE(main.waitForWork(std::chrono::seconds(10)));
  EXPECT_EQ(model->localStateTitle(), "qwen2.5:7b 모델이 서버에 없음");
  EXPECT_EQ(model->localTone(), AISettingsModel::LocalTone::warning);
  EXPECT_EQ(model->localModel(), "qwen2.5:7b");
  const auto choices = model->localModelChoices();
  ASSERT_EQ(choices.size(), 3u);
  EXPECT_EQ(choices[0].title, "qwen2.5:7b (서버에 없음)");
  EXPECT_TRUE(choices[0].missing);
  EXPECT_EQ(choices[1].id, "qwen2.5:1.5b");
  EXPECT_EQ(local->model(), "") << "the driver does not swap in another model either";
  model->setLocalModel("gemma3");
  EXPECT_EQ(model->localStateTitle(), "연결됨 · gemma3");
  EXPECT_EQ(model->localModelChoices().size(), 2u);
}

// A key from the environment is shown as such; 삭제 says it cannot remove it.
TEST_F(AISettingsModelTest, AKeyFromTheEnvironment) {
  keys = std::make_shared<APIKeys>(keychain, [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "OPENAI_API_KEY") return "sk-from-env";
    return std::nullopt;
  });
  auto model = makeModel();
  EXPECT_EQ(model->keyState(CloudProvider::openai), KeyState::environment);
  EXPECT_EQ(AISettingsModel::keyStateTitle(KeyState::environment, CloudProvider::openai),
            "환경 변수 키 (OPENAI_API_KEY)");
  model->deleteKey(CloudProvider::openai);
  EXPECT_EQ(model->keyState(CloudProvider::openai), KeyState::environment);
  EXPECT_EQ(model->testResult(CloudProvider::openai),
            "환경 변수 OPENAI_API_KEY의 키는 여기서 지울 수 없습니다 (변수를 지우고 다시 로그인)");
  model->test(CloudProvider::openai);
  finishTest();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].key, "sk-from-env");
}

TEST_F(AISettingsModelTest, AnAddressSetDuringAProbeIsAskedWhenItEnds) {
  http->setHandler([](const platform::HttpRequest&) { return testing::modelsAnswer({"tiny"}); });
  auto model = makeModel();
  http->closeGate();
  model->refreshLocal();
  http->waitForRequests(1);
  ASSERT_TRUE(model->setLocalUrl("http://127.0.0.1:8080/v1"));
  http->openGate();
  while (model->isCheckingLocal() || http->requests().size() < 2)
    ASSERT_TRUE(main.waitForWork(std::chrono::seconds(10)));
  EXPECT_EQ(http->requests().back().url, "http://127.0.0.1:8080/v1/models");
  EXPECT_EQ(model->localStatus().url, "http://127.0.0.1:8080/v1");
}

TEST_F(AISettingsModelTest, ALocalProbeStillRunningWhenTheModelGoesIsDropped) {
  auto model = makeModel();
  model->refreshLocal();
  model.reset();
  ASSERT_TRUE(main.waitForWork(std::chrono::seconds(10)));  // finds no model
}

TEST_F(AISettingsModelTest, KeyStates) {
  ASSERT_EQ(keys->saveKey(CloudProvider::claude, "sk-ant-x"), platform::KeychainStatus::success);
  keychain->add(keyStore(CloudProvider::gemini).service, keyStore(CloudProvider::gemini).account,
                "sorim", " \n");  // reads as empty
  auto model = makeModel();
  EXPECT_EQ(model->keyState(CloudProvider::claude), KeyState::saved);
  EXPECT_EQ(model->keyState(CloudProvider::openai), KeyState::none);
  EXPECT_EQ(model->keyState(CloudProvider::gemini), KeyState::unreadable);

  keychain->add(keyStore(CloudProvider::openai).service, keyStore(CloudProvider::openai).account,
                "sorim", "sk-locked");
  keychain->setLocked(true);
  model->refresh();
  EXPECT_EQ(model->keyState(CloudProvider::openai), KeyState::unreadable);
  EXPECT_EQ(model->keyState(CloudProvider::claude), KeyState::saved) << "cached";

  model->test(CloudProvider::openai);
  EXPECT_EQ(model->testResult(CloudProvider::openai), "키를 읽지 못했습니다");
  EXPECT_FALSE(model->isTesting(CloudProvider::openai));

  model->deleteKey(CloudProvider::openai);
  EXPECT_EQ(model->keyState(CloudProvider::openai), KeyState::none);
  EXPECT_EQ(model->testResult(CloudProvider::openai), std::nullopt);
}

TEST_F(AISettingsModelTest, OneTestAtATimePerProvider) {
  ASSERT_EQ(keys->saveKey(CloudProvider::claude, "sk-ant-x"), platform::KeychainStatus::success);
  ASSERT_EQ(keys->saveKey(CloudProvider::openai, "sk-y"), platform::KeychainStatus::success);
  defaults.set("spell.model.claude", std::string("claude-sonnet-5-5"));
  auto model = makeModel();
  model->test(CloudProvider::claude);
  model->test(CloudProvider::claude);
  model->test(CloudProvider::openai);
  EXPECT_TRUE(model->isTesting(CloudProvider::claude));
  EXPECT_TRUE(model->isTesting(CloudProvider::openai));
  finishTest();
  while (model->isTesting(CloudProvider::claude) || model->isTesting(CloudProvider::openai))
    finishTest();
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].key, "sk-ant-x");
  EXPECT_EQ(checks[0].model, "claude-sonnet-5-5");
  EXPECT_EQ(checks[0].timeout, 8);
  EXPECT_EQ(model->testResult(CloudProvider::claude), "연결됨");
}

TEST_F(AISettingsModelTest, ModelChoiceClearsTheTestResult) {
  ASSERT_EQ(keys->saveKey(CloudProvider::gemini, "AIzaK"), platform::KeychainStatus::success);
  defaults.set("spell.model.gemini", std::string("gemini-1-retired"));
  auto model = makeModel();
  EXPECT_EQ(model->model(CloudProvider::gemini), "gemini-3.5-flash-lite");
  model->test(CloudProvider::gemini);
  finishTest();
  EXPECT_EQ(model->testResult(CloudProvider::gemini), "연결됨");
  const int before = changes;
  model->setModel(CloudProvider::gemini, "gemini-3.6-flash");
  EXPECT_EQ(model->testResult(CloudProvider::gemini), std::nullopt);
  EXPECT_EQ(model->model(CloudProvider::gemini), "gemini-3.6-flash");
  EXPECT_EQ(Settings(defaults).spellModel(CloudProvider::gemini), "gemini-3.6-flash");
  EXPECT_GT(changes, before);

  nextCheck = {APIKeyCheck::Kind::invalid, "이 키로는 gemini-3.6-flash 모델을 쓸 수 없습니다"};
  model->test(CloudProvider::gemini);
  finishTest();
  EXPECT_EQ(model->testResult(CloudProvider::gemini),
            "이 키로는 gemini-3.6-flash 모델을 쓸 수 없습니다");
}

TEST_F(AISettingsModelTest, EnterKeyRefreshesOnCloseAndOnSave) {
  auto model = makeModel();
  model->enterKey(CloudProvider::openai);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].provider, CloudProvider::openai);
  ASSERT_EQ(keys->saveKey(CloudProvider::openai, "sk-new"), platform::KeychainStatus::success);
  EXPECT_EQ(model->keyState(CloudProvider::openai), KeyState::none);
  prompts[0].onSaved();
  EXPECT_EQ(model->keyState(CloudProvider::openai), KeyState::saved);
  keys->deleteKey(CloudProvider::openai);
  prompts[0].onClosed();
  EXPECT_EQ(model->keyState(CloudProvider::openai), KeyState::none);
  model.reset();
  prompts[0].onSaved();  // the model is gone: nothing happens
}

TEST_F(AISettingsModelTest, ATestStillRunningWhenTheModelGoesIsDropped) {
  ASSERT_EQ(keys->saveKey(CloudProvider::claude, "sk-ant-x"), platform::KeychainStatus::success);
  auto model = makeModel();
  model->test(CloudProvider::claude);
  model.reset();
  finishTest();  // the result arrives and finds no model
}

}  // namespace
}  // namespace sorim
