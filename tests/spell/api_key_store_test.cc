#include "spell/api_key_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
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

// The key path asks the keychain once per provider; saving, deleting or asking afresh updates
// what it remembers.
TEST_F(APIKeysTest, RememberedPresenceFollowsSavesDeletesAndFreshAnswers) {
  auto k = keys();
  EXPECT_FALSE(k.isConfiguredRemembered(CloudProvider::openai));
  keychain_->add(std::string(kKeychainService), "openai-api-key", "x", "sk-behind-its-back");
  EXPECT_FALSE(k.isConfiguredRemembered(CloudProvider::openai)) << "remembered";
  EXPECT_TRUE(k.isConfigured(CloudProvider::openai)) << "asked afresh";
  EXPECT_TRUE(k.isConfiguredRemembered(CloudProvider::openai));
  k.deleteKey(CloudProvider::openai);
  EXPECT_FALSE(k.isConfiguredRemembered(CloudProvider::openai));
  EXPECT_EQ(k.saveKey(CloudProvider::openai, "sk-new"), platform::KeychainStatus::success);
  EXPECT_TRUE(k.isConfiguredRemembered(CloudProvider::openai));
}

// A keychain that counts the questions asked of it, can refuse removals, and can hold the answer
// of one chosen find (computed before holding) until the test lets it go.
class ScriptedKeychain : public platform::MemoryKeychain {
 public:
  platform::KeychainStatus remove(const platform::KeychainQuery& query) override {
    if (refuseRemovals) return platform::KeychainStatus::notAvailable;
    return MemoryKeychain::remove(query);
  }
  platform::KeychainRead find(const platform::KeychainQuery& query) override {
    ++finds;
    platform::KeychainRead answer = MemoryKeychain::find(query);
    std::unique_lock lock(mutex_);
    if (holdNextFind) {
      holdNextFind = false;
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
    }
    return answer;
  }
  void waitUntilHeld() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  void letGo() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

  std::atomic<bool> refuseRemovals = false;
  std::atomic<int> finds = 0;
  bool holdNextFind = false;  // guarded by mutex_ once a pool may ask

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
};

// Waits for the background asking's answer: whether a remembered answer changed.
struct Answer {
  std::promise<bool> promise;
  std::function<void(bool)> done() {
    return [this](bool changed) { promise.set_value(changed); };
  }
  bool get() { return promise.get_future().get(); }
};

// A key added or removed by another program is seen once the remembered answers are older
// than the age the caller allows, asked in the background; never sooner.
TEST(APIKeysRememberedTest, AnswersAreAskedAgainInTheBackgroundOnceOldEnough) {
  auto keychain = std::make_shared<ScriptedKeychain>();
  APIKeys keys(keychain, [](const char*) { return std::nullopt; });
  platform::ThreadPool pool(1);
  EXPECT_FALSE(keys.isConfiguredRemembered(CloudProvider::openai));

  keychain->add(std::string(kKeychainService), "openai-api-key", "x", "sk-from-elsewhere");
  Answer first;
  ASSERT_TRUE(keys.refreshRemembered(pool, 100, 60, first.done()));
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(keys.isConfiguredRemembered(CloudProvider::openai));

  keychain->remove({std::string(kKeychainService), "openai-api-key"});
  EXPECT_FALSE(keys.refreshRemembered(pool, 159, 60)) << "asked less than a minute ago";
  EXPECT_TRUE(keys.isConfiguredRemembered(CloudProvider::openai));
  Answer second;
  ASSERT_TRUE(keys.refreshRemembered(pool, 160, 60, second.done()));
  EXPECT_TRUE(second.get());
  EXPECT_FALSE(keys.isConfiguredRemembered(CloudProvider::openai));

  Answer third;
  ASSERT_TRUE(keys.refreshRemembered(pool, 220, 60, third.done()));
  EXPECT_FALSE(third.get()) << "nothing changed";
}

// After a delete the key path still never waits for the keychain, even when the removal failed
// and the key is still there.
TEST(APIKeysRememberedTest, ADeleteLeavesAnAnswerForTheKeyPath) {
  auto keychain = std::make_shared<ScriptedKeychain>();
  APIKeys keys(keychain, [](const char*) { return std::nullopt; });
  ASSERT_EQ(keys.saveKey(CloudProvider::gemini, "AIza-one"), platform::KeychainStatus::success);
  keychain->refuseRemovals = true;
  keys.deleteKey(CloudProvider::gemini);
  const int before = keychain->finds;
  EXPECT_TRUE(keys.isConfiguredRemembered(CloudProvider::gemini)) << "the item is still there";
  EXPECT_EQ(keychain->finds, before);

  keychain->refuseRemovals = false;
  keys.deleteKey(CloudProvider::gemini);
  const int after = keychain->finds;
  EXPECT_FALSE(keys.isConfiguredRemembered(CloudProvider::gemini));
  EXPECT_EQ(keychain->finds, after);
}

// An answer of the background asking that was computed before a delete must not bring the
// deleted key back.
TEST(APIKeysRememberedTest, ALateBackgroundAnswerNeverUndoesADelete) {
  auto keychain = std::make_shared<ScriptedKeychain>();
  APIKeys keys(keychain, [](const char*) { return std::nullopt; });
  platform::ThreadPool pool(1);
  ASSERT_EQ(keys.saveKey(CloudProvider::claude, "sk-ant-one"), platform::KeychainStatus::success);
  keychain->holdNextFind = true;  // claude is asked first
  Answer answer;
  ASSERT_TRUE(keys.refreshRemembered(pool, 0, 60, answer.done()));
  keychain->waitUntilHeld();  // "claude has a key", held back
  keys.deleteKey(CloudProvider::claude);
  keychain->letGo();
  answer.get();
  EXPECT_FALSE(keys.isConfiguredRemembered(CloudProvider::claude));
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
