#include "app/windows/api_key_prompt.h"

#include <gtest/gtest.h>

#include "tests/spell/loopback_server.h"
#include "app/settings.h"
#include "fake_alerts.h"

namespace sorim {
namespace {

using Kind = APIKeyCheck::Kind;

TEST(KeyFromClipboardTest, PrefillRule) {
  const std::string longKey = "sk-" + std::string(298, 'a');  // 301 characters
  const std::string longestKey = "sk-" + std::string(297, 'a');
  struct Row {
    std::optional<std::string> clipboard;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"sk-proj-abc123\n", "sk-proj-abc123"},
      {"  \tsk-proj-abc123 \r\n", "sk-proj-abc123"},
      {"sk-proj abc123", std::nullopt},
      {"sk-proj-\nabc123", std::nullopt},
      {longKey, std::nullopt},
      {longestKey, longestKey},
      {"pk-proj-abc123", std::nullopt},
      {"SK-proj-abc123", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.clipboard.value_or("<none>"));
    EXPECT_EQ(keyFromClipboard(keyPlaceholder(CloudProvider::openai), row.clipboard), row.expected);
  }
  EXPECT_EQ(keyFromClipboard(keyPlaceholder(CloudProvider::claude), "sk-proj-abc"), std::nullopt)
      << "Claude keys start with sk-ant-";
}

class APIKeyPromptTest : public ::testing::Test {
 protected:
  APIKeyPrompt makePrompt(KeyChecker check) {
    return APIKeyPrompt({alerts, keys, keychain, defaults, std::move(check), main, pool});
  }
  // Waits for the background check to hand its result to the main queue.
  void finishCheck() { ASSERT_TRUE(main.waitForWork(std::chrono::seconds(20))); }

  testing::FakeAlerts alerts;
  std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
  std::shared_ptr<APIKeys> keys = std::make_shared<APIKeys>(
      keychain, [](const char*) -> std::optional<std::string> { return std::nullopt; });
  platform::MemoryDefaultsStore defaults;
  platform::ManualMainQueue main;
  platform::ThreadPool pool{1};
  int saved = 0;
  int closed = 0;
  std::function<void()> onSaved = [this] { ++saved; };
  std::function<void()> onClosed = [this] { ++closed; };
};

TEST_F(APIKeyPromptTest, PromptTextsAndButtons) {
  struct Seen {
    CloudProvider provider;
    std::string key, model;
  };
  std::vector<Seen> seen;
  APIKeyPrompt prompt = makePrompt([&seen](CloudProvider p, const std::string& k,
                                           const std::string& m, double timeout) {
    EXPECT_EQ(timeout, 8);
    seen.push_back({p, k, m});
    return APIKeyCheck::valid();
  });
  alerts.clipboard = "sk-ant-api03-xyz\n";
  Settings(defaults).setSpellModel(CloudProvider::claude, "claude-sonnet-5-5");
  prompt.run(CloudProvider::claude, onSaved, onClosed);
  const Alert& alert = alerts.last();
  EXPECT_EQ(alert.message, "Claude API 키");
  EXPECT_EQ(alert.informativeText,
            "console.anthropic.com/settings/keys에서 만든 키(sk-ant-…)를 붙여 넣으세요.\n"
            "키는 이 컴퓨터의 키체인에 암호화되어 저장되고, 다른 기기로 동기화되지 않습니다.\n"
            "Claude로 교정하면 교정할 문장이 Anthropic로 전송되고 사용량만큼 요금이 듭니다.");
  EXPECT_EQ(alert.form.securePlaceholder, "sk-ant-…");
  EXPECT_EQ(alert.form.secureText, "sk-ant-api03-xyz");
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{"확인 후 저장", "취소"}));

  alerts.answer(0, testing::keyField(" sk-ant-api03-xyz \n"));
  EXPECT_EQ(closed, 1);
  finishCheck();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].key, "sk-ant-api03-xyz");
  EXPECT_EQ(seen[0].model, "claude-sonnet-5-5");
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(keys->apiKey(CloudProvider::claude), "sk-ant-api03-xyz");
  EXPECT_EQ(alerts.last().message, "키를 저장했습니다.");
  EXPECT_EQ(alerts.last().informativeText, "이제 Claude로 교정할 수 있습니다.");
}

TEST_F(APIKeyPromptTest, DeleteAndLegacyButtonsOnlyWhenItemsExist) {
  APIKeyPrompt prompt = makePrompt([](auto...) { return APIKeyCheck::valid(); });
  keychain->add(std::string(kLegacyClaudeService), "someone", "legacy", "sk-ant-old");
  keychain->add(keyStore(CloudProvider::gemini).service, keyStore(CloudProvider::gemini).account,
                "sorim", "AIzaKey");
  const std::vector<std::pair<CloudProvider, std::vector<std::string>>> rows = {
      {CloudProvider::claude, {"확인 후 저장", "취소", "penwise 키 가져오기"}},
      {CloudProvider::openai, {"확인 후 저장", "취소"}},
      {CloudProvider::gemini, {"확인 후 저장", "취소", "저장된 키 삭제"}},
  };
  for (const auto& [provider, buttons] : rows) {
    SCOPED_TRACE(rawValue(provider));
    prompt.run(provider, onSaved);
    EXPECT_EQ(alerts.last().buttons, buttons);
    alerts.answer(1);
  }
  keychain->setLocked(true);  // an item that cannot be read still exists
  prompt.run(CloudProvider::gemini, onSaved);
  EXPECT_EQ(alerts.last().buttons.back(), "저장된 키 삭제");
}

TEST_F(APIKeyPromptTest, DeletingDoesNotCallOnSaved) {
  APIKeyPrompt prompt = makePrompt([](auto...) { return APIKeyCheck::valid(); });
  ASSERT_EQ(keys->saveKey(CloudProvider::openai, "sk-stored"), platform::KeychainStatus::success);
  prompt.run(CloudProvider::openai, onSaved, onClosed);
  alerts.answer(2);
  EXPECT_EQ(keys->apiKey(CloudProvider::openai), std::nullopt);
  EXPECT_FALSE(keyStore(CloudProvider::openai).exists(*keychain));
  EXPECT_EQ(alerts.last().message, "저장된 키를 삭제했습니다.");
  EXPECT_EQ(alerts.last().informativeText, "");
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(closed, 1);
}

TEST_F(APIKeyPromptTest, EmptyFieldOrCancelDoesNothing) {
  int checks = 0;
  APIKeyPrompt prompt = makePrompt([&checks](auto...) {
    ++checks;
    return APIKeyCheck::valid();
  });
  prompt.run(CloudProvider::openai, onSaved, onClosed);
  alerts.answer(0, testing::keyField(" \n "));
  prompt.run(CloudProvider::openai, onSaved, onClosed);
  alerts.answer(1, testing::keyField("sk-abc"));
  EXPECT_EQ(main.runUntilIdle(), 0);
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(alerts.shown.size(), 2u);
  EXPECT_EQ(closed, 2);
}

TEST_F(APIKeyPromptTest, KeychainFailureIsReported) {
  struct FailingKeychain : platform::MemoryKeychain {
    platform::KeychainStatus add(const std::string&, const std::string&, const std::string&,
                                 const std::string&) override {
      return platform::KeychainStatus::notAvailable;
    }
  };
  keychain = std::make_shared<FailingKeychain>();
  keys = std::make_shared<APIKeys>(keychain, [](const char*) -> std::optional<std::string> {
    return std::nullopt;
  });
  APIKeyPrompt failing = makePrompt([](auto...) { return APIKeyCheck::valid(); });
  failing.run(CloudProvider::openai, onSaved);
  alerts.answer(0, testing::keyField("sk-abc"));
  finishCheck();
  EXPECT_EQ(alerts.last().message, "키체인에 저장하지 못했습니다.");
  EXPECT_EQ(alerts.last().informativeText, "오류 코드 -25291");
  EXPECT_EQ(saved, 0);
}

TEST_F(APIKeyPromptTest, LegacyKeyImportVerifiesOrExplains) {
  std::vector<std::string> checked;
  APIKeyPrompt prompt = makePrompt([&checked](CloudProvider, const std::string& key, auto...) {
    checked.push_back(key);
    return APIKeyCheck::valid();
  });
  keychain->add(std::string(kLegacyClaudeService), "me", "legacy", "  \n");
  prompt.run(CloudProvider::claude, onSaved);
  alerts.answer(2);
  finishCheck();
  EXPECT_EQ(alerts.last().message, "penwise 키를 읽지 못했습니다.");
  EXPECT_EQ(alerts.last().informativeText, "키체인 허용 창에서 허용을 눌러야 가져올 수 있습니다.");
  alerts.answer(0);

  keychain->remove({std::string(kLegacyClaudeService), std::nullopt});
  keychain->add(std::string(kLegacyClaudeService), "me", "legacy", "sk-ant-legacy\n");
  prompt.run(CloudProvider::claude, onSaved);
  alerts.answer(2);
  // The read, then the check, each on the pool.
  while (saved == 0) ASSERT_TRUE(main.waitForWork(std::chrono::seconds(20)));
  EXPECT_EQ(checked, (std::vector<std::string>{"sk-ant-legacy"}));
  EXPECT_EQ(keys->apiKey(CloudProvider::claude), "sk-ant-legacy");
  EXPECT_EQ(saved, 1);
}

// The real key check against a loopback "provider".
class APIKeyPromptNetworkTest : public APIKeyPromptTest {
 protected:
  KeyChecker corrector(const std::string& base) {
    auto http = std::make_shared<platform::CurlHttpClient>(
        platform::CurlHttpClient::Schemes::httpAndHttps);
    auto cloud = std::make_shared<CloudCorrector>(keys, http, CloudEndpoints{base, base, base});
    return [cloud](CloudProvider p, const std::string& k, const std::string& m, double t) {
      return cloud->check(p, k, m, t);
    };
  }
};

TEST_F(APIKeyPromptNetworkTest, ProviderRejectionStoresNothing) {
  sorim::testing::LoopbackServer server(
      [](const auto&) { return sorim::testing::LoopbackServer::Response{400, "{}"}; });
  APIKeyPrompt prompt = makePrompt(corrector(server.baseUrl()));
  prompt.run(CloudProvider::gemini, onSaved);
  alerts.answer(0, testing::keyField("AIzaRejected"));
  finishCheck();
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(alerts.last().message, "키를 저장하지 않았습니다.");
  EXPECT_EQ(alerts.last().informativeText, "Google이(가) 키를 거부했습니다");
  EXPECT_FALSE(keyStore(CloudProvider::gemini).exists(*keychain));
  EXPECT_EQ(saved, 0);
}

TEST_F(APIKeyPromptNetworkTest, UnreachableProviderAsksToSaveUnverified) {
  APIKeyPrompt prompt = makePrompt(corrector("http://127.0.0.1:9"));
  for (int choice : {1, 0}) {
    SCOPED_TRACE(choice);
    prompt.run(CloudProvider::openai, onSaved);
    alerts.answer(0, testing::keyField("sk-offline"));
    finishCheck();
    const Alert& question = alerts.last();
    EXPECT_EQ(question.message, "키를 확인하지 못했습니다.");
    EXPECT_TRUE(question.informativeText.starts_with("네트워크 오류: "));
    EXPECT_TRUE(question.informativeText.ends_with("\n확인 없이 저장할까요?"));
    EXPECT_EQ(question.buttons, (std::vector<std::string>{"저장", "취소"}));
    alerts.answer(choice);
  }
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(keys->apiKey(CloudProvider::openai), "sk-offline");
  EXPECT_EQ(alerts.last().message, "키를 저장했습니다.");
}

}  // namespace
}  // namespace sorim
