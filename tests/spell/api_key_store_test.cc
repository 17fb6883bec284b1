#include "spell/api_key_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace sorim {
namespace {

class APIKeysTest : public ::testing::Test {
 protected:
  std::optional<std::string> environment(const char* name) {
    auto it = env_.find(name);
    if (it == env_.end()) return std::nullopt;
    return it->second;
  }
  APIKeys keys() {
    return APIKeys(keychain_, [this](const char* name) { return environment(name); });
  }
  std::shared_ptr<platform::MemoryKeychain> keychain_ = std::make_shared<platform::MemoryKeychain>();
  std::map<std::string, std::string> env_;
};

TEST_F(APIKeysTest, EnvironmentOverridesAndEmptyIsIgnored) {
  env_["OPENAI_API_KEY"] = " sk-from-env\n";
  auto k = keys();
  EXPECT_TRUE(k.isConfigured(CloudProvider::openai));
  EXPECT_EQ(k.apiKey(CloudProvider::openai), "sk-from-env");  // trimmed as stored keys are
  EXPECT_EQ(k.cached(CloudProvider::openai), std::nullopt);   // not cached
  for (const char* empty : {"", " \n"}) {
    env_["OPENAI_API_KEY"] = empty;
    EXPECT_FALSE(k.isConfigured(CloudProvider::openai));
    EXPECT_EQ(k.apiKey(CloudProvider::openai), std::nullopt);
  }
}

TEST_F(APIKeysTest, KeysWithControlCharactersAreNeverUsed) {
  const std::string injected = "sk-ant-abc\r\nX-Injected: yes";
  auto k = keys();
  EXPECT_EQ(k.saveKey(CloudProvider::claude, injected), platform::KeychainStatus::parameterError);
  EXPECT_EQ(keychain_->count(std::string(kKeychainService), "anthropic-api-key"), 0u);
  EXPECT_EQ(k.cached(CloudProvider::claude), std::nullopt);
  // Put there by other means: read as no key.
  keychain_->add(std::string(kKeychainService), "anthropic-api-key", "x", injected);
  EXPECT_EQ(k.apiKey(CloudProvider::claude), std::nullopt);
  env_["OPENAI_API_KEY"] = "sk-a\tb";
  EXPECT_EQ(k.apiKey(CloudProvider::openai), std::nullopt);
  for (const std::string& bad :
       {std::string("a\x7f"), std::string("a\xc2\x85" "b"), std::string("a\0b", 3),
        std::string("\xff")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(isUsableKey(bad));
  }
  EXPECT_TRUE(isUsableKey("AIza-키-ok"));
}

// Records the thread that reads; the legacy import must not read on the caller's thread.
class ThreadRecordingKeychain : public platform::MemoryKeychain {
 public:
  platform::KeychainRead read(const platform::KeychainQuery& query, bool allowUI) override {
    reader = std::this_thread::get_id();
    return MemoryKeychain::read(query, allowUI);
  }
  std::atomic<std::thread::id> reader;
};

TEST(APIKeysLegacyTest, TheImportRunsOffTheMainThread) {
  auto keychain = std::make_shared<ThreadRecordingKeychain>();
  keychain->add("anthropic-api-key", "someone", "legacy", " sk-ant-old\n");
  APIKeys keys(keychain, [](const char*) { return std::nullopt; });
  platform::ThreadPool pool(1);
  platform::ManualMainQueue main;
  std::optional<std::optional<std::string>> result;
  keys.readLegacyClaudeKey(pool, main, [&](std::optional<std::string> key) { result = key; });
  ASSERT_TRUE(main.waitForWork(std::chrono::seconds(10)));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "sk-ant-old");
  EXPECT_NE(keychain->reader.load(), std::this_thread::get_id());
}

TEST_F(APIKeysTest, StoredKeysAreTrimmedCachedAndForgotten) {
  auto k = keys();
  keychain_->add(std::string(kKeychainService), "gemini-api-key", "x", "AIzaKey\n");
  EXPECT_EQ(k.apiKey(CloudProvider::gemini), "AIzaKey");
  EXPECT_EQ(k.cached(CloudProvider::gemini), "AIzaKey");
  k.deleteKey(CloudProvider::gemini);
  EXPECT_EQ(k.apiKey(CloudProvider::gemini), std::nullopt);
  EXPECT_FALSE(k.isConfigured(CloudProvider::gemini));
}

TEST_F(APIKeysTest, SavingTwiceLeavesOneItem) {
  auto k = keys();
  EXPECT_EQ(k.saveKey(CloudProvider::claude, "sk-ant-one"), platform::KeychainStatus::success);
  EXPECT_EQ(k.saveKey(CloudProvider::claude, "sk-ant-two"), platform::KeychainStatus::success);
  EXPECT_EQ(keychain_->count(std::string(kKeychainService), "anthropic-api-key"), 1u);
  EXPECT_EQ(k.apiKey(CloudProvider::claude), "sk-ant-two");
}

TEST_F(APIKeysTest, ALockedItemIsConfiguredButNotReadAndNeverPrompts) {
  keychain_->add(std::string(kKeychainService), "openai-api-key", "x", "sk-locked");
  keychain_->setLocked(true);
  auto k = keys();
  EXPECT_TRUE(k.isConfigured(CloudProvider::openai));
  EXPECT_EQ(k.apiKey(CloudProvider::openai), std::nullopt);
}

TEST_F(APIKeysTest, AnEmptyStoredKeyIsConfiguredButUnreadable) {
  keychain_->add(std::string(kKeychainService), "openai-api-key", "x", " \n");
  auto k = keys();
  EXPECT_TRUE(k.isConfigured(CloudProvider::openai));
  EXPECT_EQ(k.apiKey(CloudProvider::openai), std::nullopt);
}

TEST_F(APIKeysTest, LegacyClaudeKey) {
  auto k = keys();
  EXPECT_FALSE(k.legacyClaudeKeyExists());
  EXPECT_EQ(k.readLegacyClaudeKey(), std::nullopt);
  keychain_->add("anthropic-api-key", "someone", "legacy", "  \n");
  EXPECT_TRUE(k.legacyClaudeKeyExists());
  EXPECT_EQ(k.readLegacyClaudeKey(), "");
}

}  // namespace
}  // namespace sorim
