#include "spell/api_key_store.h"

#include <gtest/gtest.h>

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
  env_["OPENAI_API_KEY"] = " sk-from-env ";
  auto k = keys();
  EXPECT_TRUE(k.isConfigured(CloudProvider::openai));
  EXPECT_EQ(k.apiKey(CloudProvider::openai), " sk-from-env ");  // as is, not trimmed
  EXPECT_EQ(k.cached(CloudProvider::openai), std::nullopt);     // nor cached
  env_["OPENAI_API_KEY"] = "";
  EXPECT_FALSE(k.isConfigured(CloudProvider::openai));
  EXPECT_EQ(k.apiKey(CloudProvider::openai), std::nullopt);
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
  EXPECT_EQ(k.saveKey(CloudProvider::claude, "sk-ant-one"), 0);
  EXPECT_EQ(k.saveKey(CloudProvider::claude, "sk-ant-two"), 0);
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
