#include "app/windows/ai_settings_model.h"

#include <gtest/gtest.h>

#include "app/settings.h"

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
         main, pool, [this] { return onDevice; }});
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
  bool onDevice = false;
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

TEST_F(AISettingsModelTest, EngineChoicesSayWhetherTheLocalModelIsAvailable) {
  auto model = makeModel();
  std::vector<std::string> titles;
  for (const auto& choice : model->engineChoices()) titles.push_back(choice.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"자동 (이 컴퓨터에서 처리 우선)",
                                              "이 컴퓨터에서 처리 (사용 불가)", "Claude (Anthropic)",
                                              "ChatGPT (OpenAI)", "Gemini (Google)"}));
  onDevice = true;
  EXPECT_EQ(model->engineChoices()[1].title, "이 컴퓨터에서 처리");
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
